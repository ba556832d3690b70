// FASTA files: "procedure &" reads aligned sequences in one pass into a buffer
// at the high end of the arena (the counts are known only at the end), then
// builds the data set from it; "export !" writes the active data as FASTA.
// The cell width and data type are the ones in force ("nstates").
#include "data/fasta.h"
#include "data/data.h"
#include "data/nexus.h"
#include "data/reader.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#define FASTA_FILE_STATE(X, A) \
    A(state, char, fasta_title, [160], {})                   /* name of the FASTA file being read */
VUK_FILE_STATE(FASTA_FILE_STATE)
#undef FASTA_FILE_STATE

void chkfastmem(const char* address)
{
    if (address <= losegis()) errmsg("Not enough memory to read FASTA sequences. Re-set RAM and re-try");
}

namespace {

// Pass 1. The buffer runs downwards from the high mark: byte k of it lies at
// top-1-k. Each taxon takes a name slot of Namesize bytes, then its positions.
struct fasta_buffer {
    char* top = hisegis();
    uint64_t used = 0;
    int length = 0;                        // L, once known
    bool known = false;                    // L is known (given, or set by the first sequence)
    bool fixed = false;                    // L was given: short sequences are filled with '-'
    int taxa = 0;
    int positions = 0;                     // positions of the current sequence
    int given = 0;                         // length given with the command (0 none)
    std::string name;                      // the current taxon's name
    // names as the data set will hold them, symbols cleaned: a repeated one is
    // refused here, while the data in memory are still whole
    defined_names names{MAX_TAXA + 1};

    char* at(uint64_t k) const { return top - 1 - static_cast<int64_t>(k); }

    void put(int c)
    {
        char* p = at(used);
        chkfastmem(p);
        *p = static_cast<char>(c);
        ++used;
    }

    [[noreturn]] void sequence_error(const char* which)
    {
        ignore_eof_msg = 0;
        if (fixed)
            errmsg("Cannot equalize to", intvert(length), "characters:", name, which, intvert(length), "positions");
        errmsg("Sequences in FASTA file seem not to be aligned!\n", name, which, intvert(length), "positions");
    }

    // Reads a name: the rest of its line, whole (a ';' in it is one of its
    // symbols, changed as the others when the data set is built).
    void read_name()
    {
        int c = gtch();
        while (c == ' ' || c == '\t') c = gtch();
        name.clear();
        uint64_t slot = used;
        for (int i = 0; i < Namesize; ++i) put(0);
        bool cut = false;
        for (; c != '\n' && c != '\r'; c = gtch()) {
            if (static_cast<int>(name.size()) < Namesize - 1) name += isspace(c) ? '_' : static_cast<char>(c);
            else cut = true;
        }
        if (name.empty()) {
            ignore_eof_msg = 0;
            myerr("FASTA taxon %i has no name", taxa);
        }
        for (size_t i = 0; i < name.size(); ++i) *at(slot + i) = name[i];
        std::string cleaned = name;
        for (char& k : cleaned)
            if (name_symbol_changed(k)) k = '_';
        try {
            names.define(taxa, cleaned.c_str(), cut, "Error reading FASTA file:");
        } catch (...) {
            ignore_eof_msg = 0;
            throw;
        }
        ++taxa;
        positions = 0;
    }

    void position(int c)
    {
        if (known && positions >= length) sequence_error("has more than");
        put(c);
        ++positions;
    }

    void finish_sequence()
    {
        if (!known) {
            length = positions;
            known = true;
            return;
        }
        if (fixed)
            while (positions < length) position('-');
        if (positions < length) sequence_error("has less than");
    }

    void read()
    {
        int c = gtnb();
        if (c == '=') {
            length = gtnu();
            if (length < 0) length = 0;
            c = gtnb();
        }
        if (given > 0) length = given;
        fixed = known = length > 0;
        if (c != '>') errmsg("FASTA taxon names must start with '>'");
        ignore_eof_msg = 1;
        read_name();
        // A '*' that ends a sequence (the stop of a protein) is its end, not
        // one more position; a '*' followed by more of the sequence is one.
        bool star = false;
        for (;;) {
            c = gtch();
            if (c <= ' ') continue;
            if (c == ';') break;
            if (c == '>') {
                star = false;
                finish_sequence();
                read_name();
                continue;
            }
            if (star) position('*');
            star = c == '*';
            if (!star) position(c);
        }
        finish_sequence();
    }
};

}  // namespace

void read_fasta_file(int given)
{
    fasta_buffer buffer;
    buffer.given = given;
    try {
        buffer.read();
    } catch (...) {
        ignore_eof_msg = 0;
        throw;
    }
    copyfilename(fasta_title);
    closeproc();
    ignore_eof_msg = 0;
    if (buffer.taxa < 4) errmsg("Sorry, can't read less than 4 taxa");
    hiram(static_cast<uint32_t>(buffer.used + 5));
    set_fasta_seqs(buffer.taxa, buffer.length, buffer.top, buffer.top - buffer.used);
}

namespace {

struct fasta_builder {
    int ntaxa, length;
    char* top;
    char* bottom;
    bool warned_long = false, warned_symbol = false;

    char byte(uint64_t k) const { return *(top - 1 - static_cast<int64_t>(k)); }

    [[noreturn]] static void alien(int t, int j, int c)
    {
        myerr("Found alien symbol for taxon %i (%s), char. %i: '%c'", t, taxname[t], j, c);
    }

    void run()
    {
        notinjak();
        if (breakable) breakable = 2;
        if (datatag) {
            warnem(std::string("Data from:\n\n      ") + dataname + "\n\nwill be replaced with data from:\n\n      " +
                   fasta_title + "\n");
            erase_data();
        } else {
            erase_landmarks();
        }
        clear_data_pointers();
        // Erasing the old data released the buffer's reservation: take it again
        // so that the new data set cannot be laid over it.
        char* release_to = hisegis() > top ? hisegis() : top;
        if (hisegis() > bottom) hiram(static_cast<uint32_t>(hisegis() - bottom));
        strcpy(dataname, fasta_title);
        user_maxstate = 0;
        landnc = num_continuous_chars = 0;
        initialize_mask();
        nt = ntaxa;
        nc = length;
        check_data_limits();
        nodz = 2 * nt - 1;
        root = 2 * nt - 2;
        uint64_t estimate = datasize();
        if (static_cast<uint64_t>(bottom - losegis()) < estimate) chkfastmem(losegis());
        reading_a_new_data_set = 1;
        datamem();
        chkfastmem(bottom);
        default_char_records(data_type);
        types_read = 0;
        bool sequence = data_type == DNA_TYPE || data_type == PROTEIN_TYPE;
        uint64_t record = static_cast<uint64_t>(Namesize) + static_cast<uint64_t>(length);
        for (int t = 0; t < nt; ++t) {
            uint64_t base = static_cast<uint64_t>(t) * record;
            char name[256];
            int n = 0;
            for (; n < Namesize - 1 && byte(base + n); ++n) name[n] = byte(base + n);
            name[n] = 0;
            clean_taxon_name(name, warned_long, warned_symbol, nullptr);
            strcpy(taxname[t], name);
            dildit(t, nt, "Converting matrix");
            for (int j = 0; j < length; ++j) {
                int raw = static_cast<unsigned char>(byte(base + Namesize + j));
                int c = tolower(raw);
                uint32_t v;
                if (!sequence) {
                    types_read |= NUMERIC_TYPE;
                    charcodes[j].type = NUMERIC_TYPE;
                } else {
                    checkalpha(c, t, j);
                    if (c == '.') {
                        if (t == 0) errmsg("The match symbol ('.') cannot be used for taxon 0");
                        setcell(t, j, cellof(0, j));
                        continue;
                    }
                }
                if (sequence && c == '-' && read_gaps_as_missing) v = MISSING;
                else v = tmpmask[c];
                if (!v) alien(t, j, raw);
                setcell(t, j, v);
            }
        }
        hiset(release_to);
        for (int j = 0; j < nc; ++j) charcodes[j].block = 0;
        set_state_mask();
        nblocks = 0;
        erdil();
        finish_data_set(false);
    }
};

}  // namespace

void set_fasta_seqs(int ntaxa, int length, char* top, char* bottom)
{
    fasta_builder builder{ntaxa, length, top, bottom};
    try {
        builder.run();
    } catch (...) {
        drop_partial_data();
        throw;
    }
}

// --- writing -----------------------------------------------------------------------------

namespace {

// The amino acids in state order, as the protein table reads them.
constexpr char amino_letters[] = "ACDEFGHIKLMNPQRSTVWYU";

int type_of_char(int c) { return charcodes[c].type ? charcodes[c].type : NUMERIC_TYPE; }

// The set a '-' stands for in characters of a type (left out by '!!'): the gap
// state of DNA and proteins; in numeric data '-' reads as missing.
uint32_t gap_of(int type)
{
    if (type == DNA_TYPE) return 1u << 4;
    if (type == PROTEIN_TYPE) return 1u << 21;
    return MISSING;
}

// The whole-alphabet cell that '*' reads as for characters of a type.
uint32_t star_of(int type)
{
    if (type == DNA_TYPE) return 0x7f;
    if (type == PROTEIN_TYPE) return (1u << 21) - 1;
    return all_but_top(celldim);
}

// The data types of the characters written, as words.
const char* fasta_type_word(int type)
{
    return type == DNA_TYPE ? "DNA" : type == PROTEIN_TYPE ? "protein" : "numeric";
}

// A FASTA file is read with one data type: characters of two types written
// together would come back as one of them, or not at all.
void refuse_mixed_types()
{
    int first = -1;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active || !charcodes[c].type) continue;
        if (first < 0) first = c;
        else if (type_of_char(c) != type_of_char(first))
            myerr("Cannot export as FASTA: char. %i is %s and char. %i is %s (a FASTA file holds one data type)", first,
                  fasta_type_word(type_of_char(first)), c, fasta_type_word(type_of_char(c)));
    }
}

// The FASTA symbol of cell v of character c, read back as the same cell by the
// FASTA reader under the character's type; 0 when FASTA has no symbol for it
// (a numeric polymorphism, a set of amino acids other than B and Z, a set of
// bases with the gap, a state above the alphabet). antidnamask must be filled.
char fasta_symbol(int c, uint32_t v)
{
    if (v == MISSING) return '?';
    int type = type_of_char(c);
    if (v == star_of(type)) return '*';
    if (type == DNA_TYPE) {
        if (v == gap_of(type)) return '-';
        return v < 16 ? antidnamask[v] : 0;
    }
    if (type == PROTEIN_TYPE) {
        if (v == gap_of(type)) return '-';
        if (v == ((1u << 2) | (1u << 11))) return 'B';   // D or N
        if (v == ((1u << 3) | (1u << 13))) return 'Z';   // E or Q
        if (v & (v - 1)) return 0;
        int s = __builtin_ctz(v);
        return s < 21 ? amino_letters[s] : 0;
    }
    if (v & (v - 1)) return 0;
    int s = __builtin_ctz(v);
    return static_cast<char>(s < 10 ? '0' + s : 'A' + s - 10);
}

}  // namespace

void check_fasta_cells()
{
    refuse_mixed_types();
    fill_antidnamask();
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t]) continue;
        for (int c = 0; c < nc; ++c) {
            if (!charcodes[c].active) continue;
            uint32_t v = cellof(t, c);
            if (fasta_symbol(c, v)) continue;
            char text[40];
            copystates(c, v, text + 1);
            text[0] = '[';
            strcat(text, "]");
            myerr("Cannot export as FASTA: no FASTA symbol stands for %s (taxon %i (%s), char. %i)", text, t, taxname[t], c);
        }
    }
}

void save_fasta_file(FILE* file, int mode)
{
    check_fasta_cells();
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t]) continue;
        fprintf(file, ">%s", taxname[t]);
        int written = 0;
        char last = 0;
        for (int c = 0; c < nc; ++c) {
            if (!charcodes[c].active) continue;
            uint32_t v = cellof(t, c);
            if (mode >= 2 && v == gap_of(type_of_char(c))) continue;
            if (written % 60 == 0) fputc('\n', file);
            last = fasta_symbol(c, v);
            fputc(last, file);
            ++written;
        }
        // A '*' that ends a sequence reads as its stop: one more '*' keeps the
        // last cell.
        if (last == '*') fputc('*', file);
        fputc('\n', file);
    }
}
