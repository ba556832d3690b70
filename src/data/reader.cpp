// The matrix reader of "xread": the title, the dimensions, then plain rows or
// blocks ("&[format] rows", names matched between blocks), written straight
// into the matrix rows of a freshly allocated data set, which is finished in
// the fixed order of the data model. A failed reading leaves no data set.
// Saving, cell editing and simulated data are dispatched from here.
#include "data/reader.h"
#include "data/data.h"
#include "data/edit.h"
#include "data/simulate.h"
#include "data/symbols.h"
#include "data/writer.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Kept outside matrix_reader because a new reader is built for each matrix: the warned_ flags
// there start afresh with each reading, while this one must outlast them.
#define READER_FILE_STATE(X, A) \
    X(state, bool, gap_warning_given, false)                 /* once per run of the program */
VUK_FILE_STATE(READER_FILE_STATE)
#undef READER_FILE_STATE

int name_lengther(const char* name)
{
    // Leaves its findings in two globals, istripledot and last_cut_value_is, which taxon_of_row
    // and needwunsch_matchdiff read afterwards; a second call overwrites them, so they have to be
    // used or copied first.
    istripledot = 0;
    int cut = -1, unders = 0, dots = 0, len = 0;
    for (; name[len]; ++len) {
        unders = name[len] == '_' ? unders + 1 : 0;
        dots = name[len] == '.' ? dots + 1 : 0;
        // The matching part stops where the first run of four underscores or three dots begins,
        // and later runs change nothing. In "Aus_bus____x" the fourth underscore is at index 10,
        // so the cut is 7; in "Aus..." the third dot is at 5 and the cut is 3.
        if (unders == 4 && cut < 0) cut = len - 3;
        if (dots == 3 && cut < 0) {
            istripledot = 1;
            cut = len - 2;
        }
    }
    // A name without either mark matches over its whole length.
    last_cut_value_is = cut < 0 ? len : cut;
    return len;
}

// Does not return. A negative first leaves the taxon numbers out of the message, and cut adds the
// hint on longer names, which helps only when shortening may have made two different names equal.
void repeated_name_error(const std::string& where, const char* name, int first, int second, bool cut)
{
    std::string twice = "appears twice";
    if (first >= 0) twice += " (taxa " + std::to_string(first) + " and " + std::to_string(second) + ")";
    if (!cut) errmsg(where, "each taxon can appear only once -", name, twice);
    std::string hint = "\nNames are cut to " + std::to_string(Namesize - 1) +
                       " characters: \"taxname +N\" before reading keeps names of up to N-1 characters";
    errmsg(where, "each taxon can appear only once -", name, twice, hint);
}

void defined_names::define(int t, const char* name, bool was_cut, const char* where)
{
    mark_cut(t, was_cut);
    // emplace leaves an existing entry alone, so the map keeps the first taxon of a name and the
    // error can give both numbers.
    auto [at, added] = first_.emplace(name, t);
    if (added) return;
    int first = at->second;
    // The hint is due when either name was shortened, so the mark stored for the earlier taxon
    // counts as much as the present one.
    repeated_name_error(where, name, first, t, was_cut || cut(first));
}

void checkalpha(int symbol, int taxon, int c)
{
    // Missing entries and brackets say nothing about the kind of character, nor does a dash
    // outside DNA and proteins, so they neither set the type nor clash with it.
    if (symbol == '*' || symbol == '?' || symbol == '[' || symbol == ']') return;
    if (symbol == '-' && data_type != DNA_TYPE && data_type != PROTEIN_TYPE) return;
    charcode_rec& r = charcodes[c];
    if (isdigit(symbol)) {
        // The first telling symbol fixes the type of the character and later taxa must agree: a
        // digit after a letter is refused here, a letter after a digit below. A type of 0 means
        // that nothing telling has been read yet.
        if (r.type && r.type != NUMERIC_TYPE)
            errmsg("Taxon", taxname[taxon], "- ch.", intvert(c), "was non-alphanumeric for previous taxa!");
        r.type = NUMERIC_TYPE;
        types_read |= NUMERIC_TYPE;
        return;
    }
    if (r.type == NUMERIC_TYPE)
        errmsg("Taxon", taxname[taxon], "- ch.", intvert(c), "was alphanumeric for previous taxa!");
    r.type = static_cast<uint8_t>(data_type);
    types_read |= static_cast<uint32_t>(data_type);
}

// Approximate name matching ("&[match]"): the name being read, cut at
// last_cut_value_is, against a defined taxon's name cut at its own cut
// length. Equal names are the same taxon; similar ones (at least
// name_match_limit) are put to the user, who alone can tell. Without a
// terminal nobody can answer, so they count as different taxa. Similarity is
// the matcher's own: the edit distance over the shorter name.
int needwunsch_matchdiff(const char* name, int taxon, int taxon_cut)
{
    double s = needwunsch_cmp(name, taxname[taxon], name + last_cut_value_is, taxname[taxon] + taxon_cut, 0);
    if (s >= 1.0) return 0;
    if (s < name_match_limit) return 1;
    erdil();
    myp("Taxon names:\n  %.*s\n  %.*s\n", last_cut_value_is, name, taxon_cut, taxname[taxon]);
    bool same = false;
    // The question is asked only with the screen open and the program in the foreground; otherwise
    // same stays false and the row counts as another taxon.
    if (screen_open && !inbground) {
        fbuf_flush();
        std::string question = "\n\rAre\n\r   " + std::string(name, static_cast<size_t>(last_cut_value_is)) +
                               "\n\rand\n\r   " + std::string(taxname[taxon], static_cast<size_t>(taxon_cut)) +
                               "\n\rthe same ? ";
        same = ask_yes_no(question.c_str());
        screen_write("\r\n", 2);
        fflush(stderr);
    }
    spewem(same ? "Considered the same..." : "Considered as different...");
    return same ? 0 : 1;
}

// Only the pointers are copied to the larger array, so the strings stay where they are and remain
// in use. New entries are null, which later tells an unnamed block from a named one. The old array
// is not released here.
char** movearaydown(char** array, int oldcount, int newcount)
{
    uint64_t need = static_cast<uint64_t>(newcount) * sizeof(char*) + 16;
    if (vailram() < need) errmsg("Sorry, not enough memory to store matrix and block names");
    char** grown = hi_alloc<char*>(static_cast<uint32_t>(newcount));
    for (int i = 0; i < newcount; ++i) grown[i] = i < oldcount && array ? array[i] : nullptr;
    return grown;
}

// Marks in the collected values of large continuous characters.
static constexpr double VALUE_MISSING = -1;
// Both marks are negative while values read are never below zero, so a test for less than 0
// separates marks from values.
static constexpr double VALUE_UNKNOWN = -2;

// Maps each collected character onto 0-65000 and writes the cells that were held back. With values
// from 10000 to 140000 thousandths the factor is 65000 / 130000 = 0.5, so 75000 becomes 0.5 *
// 65000 = 32500. The arrays low and high are indexed by character, then taxon, and a null column
// was never collected.
void rescale_large_continuous(int count, double** low, double** high)
{
    // Characters that were not collected need a record too: factor 1 and shift 0 leave their
    // values as they are.
    for (int c = 0; c < count; ++c) cont_scale_back[c] = {1, 0, 0, 0};
    for (int c = 0; c < count; ++c) {
        if (!low[c]) continue;
        double lo = -1, hi = -1;
        for (int t = 0; t < nt; ++t) {
            if (low[c][t] < 0) continue;
            if (lo < 0 || low[c][t] < lo) lo = low[c][t];
            if (hi < 0 || high[c][t] > hi) hi = high[c][t];
        }
        // No taxon has a value, only marks; the range is set to 0 so that the record below gets a
        // usable factor and shift.
        if (lo < 0) lo = hi = 0;
        // With a single value for all taxa the range is zero; factor 1 avoids the division, and
        // all values become 0 with the original kept in the shift.
        double factor = hi > lo ? 65000 / (hi - lo) : 1;
        cont_scale_back[c].factor = factor;
        // The shift is in the units of the matrix, not in thousandths: a minimum of 10000 is kept
        // as 10.
        cont_scale_back[c].shift = lo / 1000;
        for (int t = 0; t < nt; ++t) {
            if (low[c][t] == VALUE_MISSING) matrix4[t][c] = CONT_MISSING;
            else if (low[c][t] == VALUE_UNKNOWN) matrix4[t][c] = CONT_UNKNOWN;
            else {
                uint32_t a = static_cast<uint32_t>(factor * (low[c][t] - lo) + 0.5);
                uint32_t b = static_cast<uint32_t>(factor * (high[c][t] - lo) + 0.5);
                // The cap guards against rounding: each end has to fit its 16-bit half of the cell
                // and keep to the limit of ordinary values.
                if (a > 65000) a = 65000;
                if (b > 65000) b = 65000;
                matrix4[t][c] = a | (b << 16);
            }
        }
        low[c] = high[c] = nullptr;
    }
}

namespace {

// A newline is not blank here because it ends a row in block mode.
bool row_blank(int c) { return c <= ' ' && c != '\n'; }

// One reading of a matrix: the plain or block layout, the name matching
// between blocks and the entries of each row.
struct matrix_reader {
    bool blocks = false;
    int block_no = 0;                      // current block, from 1 (0 in plain mode)
    int block_first = 0;                   // first character of the current block
    // The first row of a block decides its width; rows after it are measured against this value.
    int block_end = -1;                    // one past its last character, -1 until the first row ends
    int chars_read = 0;                    // characters of the finished blocks
    int names_defined = 0;
    int rows_in_block = 0;
    int block_type = 0, previous_type = 0;
    bool mixed = false;
    bool verbose = false, trimhead = false, trimtail = false;
    bool warned_long = false, warned_symbol = false, warned_large = false;
    bool rescaled = false;
    // MISSING as it was when the reading began. Tables are rebuilt when the format changes, and
    // this value is put back for '?' in DNA blocks and, after a mixed matrix, for MISSING itself.
    uint32_t saved_missing = 0;
    // For each defined taxon, the length of the part of its name that is matched, as found by
    // name_lengther.
    int* cut_name_to = nullptr;
    unsigned char* read_in_block = nullptr;
    // Taxa, other than the one returned by taxon_of_row, that a "..." name also stands for.
    // copy_row_to_marked uses and clears the marks.
    unsigned char* marked = nullptr;
    // An open-addressed table of taxon numbers, -1 for a free slot, keyed by the matching part of
    // the name. Its size is a power of two, so hash_mask can replace a division.
    int* name_hash = nullptr;
    uint32_t hash_mask = 0;
    // Both arrays are null until the first value above 65 appears, and each column is null until
    // its own character has one. They lie at the high end and are gone once run resets it.
    double** big_low = nullptr;            // per character, collected values above 65
    double** big_high = nullptr;
    char** names_of_blocks = nullptr;      // at the high end while reading
    int block_names_room = 0;
    char name[2048];
    bool name_was_cut = false;             // the name just read was longer than Namesize-1
    std::vector<unsigned char> cut_names;  // block mode: per defined taxon, its name was cut
    char progress_text[64];

    // --- names -----------------------------------------------------------------------------
    int read_name()
    {
        // With the scripting language on, comments may stand before a name,
        // as before a command word; the name itself is read as written, as
        // without the language: a '/' in it is the name's ("a/b" is a_b).
        while (domacros && peep() == '/' && input_peek(1) == '*') {
            keep_setting<int> comment(getting_cmd, 1);
            gtch();
        }
        rdfilename();
        int len = static_cast<int>(strlen(cmdname));
        // The name is cut to Namesize-1 letters to leave room for the closing zero. The warning
        // comes once per reading, but name_was_cut is set for each name, since the message on
        // repeated names depends on it.
        name_was_cut = len >= Namesize;
        if (len >= Namesize) {
            if (!warned_long) warnem("Taxon names over", intvert(Namesize), "letters will be truncated");
            warned_long = true;
            cmdname[Namesize - 1] = 0;
            len = Namesize - 1;
        }
        // The change comes before any comparison, so "a+b" and "a-b" both become a_b and count as
        // the same name.
        for (char* p = cmdname; *p; ++p)
            if (*p == '+' || *p == '-' || *p == '/') {
                if (!warned_symbol) {
                    char text[96];
                    snprintf(text, sizeof text, "Symbol '%c' in taxon names will be changed to '_' (=underscore).", *p);
                    warnem(text);
                }
                warned_symbol = true;
                *p = '_';
            }
        strcpy(name, cmdname);
        return len;
    }

    static uint32_t hash_of(const char* s, int len)
    {
        // This is the 32-bit FNV-1a hash over the matching part only, so two names that differ
        // after their cut fall on the same slot.
        uint32_t h = 2166136261u;
        for (int i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 16777619u;
        return h;
    }

    bool same_cut(int u, const char* s, int len) const
    {
        // Lengths must agree before the bytes are compared, so Aus does not match Aus_bus.
        return cut_name_to[u] == len && !memcmp(taxname[u], s, static_cast<size_t>(len));
    }

    // The latest defined taxon whose matching part equals s[0..len), or -1.
    int hash_find(const char* s, int len) const
    {
        // Linear probing ends at the first free slot. One exists because the table has at least
        // twice as many slots as there are taxa, and a taxon fills at most one. Nothing is
        // removed, so a free slot proves the name absent.
        for (uint32_t i = hash_of(s, len) & hash_mask;; i = (i + 1) & hash_mask) {
            int u = name_hash[i];
            if (u < 0) return -1;
            if (same_cut(u, s, len)) return u;
        }
    }

    void hash_insert(int taxon)
    {
        int len = cut_name_to[taxon];
        for (uint32_t i = hash_of(taxname[taxon], len) & hash_mask;; i = (i + 1) & hash_mask) {
            int u = name_hash[i];
            // A later taxon with the same matching part takes over the slot, which is why
            // hash_find gives the latest one, as the downward search in taxon_of_row does.
            if (u < 0 || same_cut(u, taxname[taxon], len)) {
                name_hash[i] = taxon;
                return;
            }
        }
    }

    // The taxon a row of a block belongs to; other taxa named by "..." are marked.
    int taxon_of_row()
    {
        // Finds or defines the taxon for the name just read. A plain name goes through the hash
        // table; a "..." name or loose matching needs a comparison with each defined name. A name
        // that matches nothing becomes a new taxon, also in later blocks, while there is room.
        if (rows_in_block >= nt)
            errmsg("Error reading block", intvert(block_no), ": can't have more than", intvert(nt), "taxa in a block");
        name_lengther(name);
        int cut = last_cut_value_is;
        bool dots = istripledot;
        int taxon = -1;
        bool any = false;
        if (!dots && !loose_name_matching) {
            taxon = hash_find(name, cut);
            any = taxon >= 0;
        } else {
            for (int u = 0; u < names_defined; ++u) marked[u] = 0;
            // Searching from the last taxon down makes the latest match win when there are no
            // dots, in step with the hash table.
            for (int u = names_defined - 1; u >= 0; --u) {
                bool match;
                if (loose_name_matching) {
                    match = !needwunsch_matchdiff(name, u, cut_name_to[u]);
                } else {
                    // Only the shorter matching part is compared, so "Aus..." (cut 3) takes both
                    // Aus_bus and Aus_cus, and a bare "..." (cut 0) takes all the taxa defined so
                    // far.
                    int n = cut < cut_name_to[u] ? cut : cut_name_to[u];
                    match = !memcmp(name, taxname[u], static_cast<size_t>(n));
                }
                if (!match) continue;
                any = true;
                if (!dots) {
                    taxon = u;
                    break;
                }
                marked[u] = 1;
            }
        }
        if (any) {
            if (!dots) {
                if (read_in_block[taxon]) appears_twice(taxon);
                return taxon;
            }
            taxon = -1;
            // The lowest marked taxon receives the row itself. None of those marked may have a row
            // in this block yet, or the copy would overwrite it.
            for (int u = 0; u < names_defined; ++u) {
                if (!marked[u]) continue;
                if (read_in_block[u]) appears_twice(u);
                if (taxon < 0) taxon = u;
            }
            // The receiving taxon is unmarked so that copy_row_to_marked does not copy the row
            // onto itself.
            marked[taxon] = 0;
            return taxon;
        }
        if (names_defined == nt) {
            spewem("Error reading block", (std::string(intvert(block_no)) + ":").c_str(), name, "?");
            errmsg("All taxon names already defined");
        }
        // A taxon that first turns up in a later block has no rows in the earlier ones; its cells
        // there keep the missing value filled in by prepare_blocks.
        taxon = names_defined++;
        strcpy(taxname[taxon], name);
        cut_names[static_cast<size_t>(taxon)] = name_was_cut;
        cut_name_to[taxon] = cut;
        hash_insert(taxon);
        // istripledot is still set for this row, so block_rows will call copy_row_to_marked; no
        // mark may be left for it to act on.
        if (dots)
            for (int u = 0; u < names_defined; ++u) marked[u] = 0;
        return taxon;
    }

    // The row names a taxon that has a row in this block already; when a cut
    // made the two names equal, the message says how to keep longer ones.
    [[noreturn]] void appears_twice(int taxon)
    {
        // in the first block the row would have been a taxon of its own
        repeated_name_error(std::string("Error reading block ") + intvert(block_no) + ":", name,
                            block_no > 1 ? -1 : taxon, names_defined, name_was_cut || cut_names[static_cast<size_t>(taxon)]);
    }

    // --- entries ---------------------------------------------------------------------------
    [[noreturn]] void alien(int t, int c, int symbol)
    {
        myerr("Found alien symbol for taxon %i (%s), char. %i (block %i): '%c'", t, taxname[t], c, block_no, symbol);
    }

    bool gaps_as_state() const { return !read_gaps_as_missing; }

    // The state set of one symbol of a discrete entry (not '[').
    uint32_t symbol_set(int t, int c, int symbol)
    {
        bool seq = data_type == DNA_TYPE || data_type == PROTEIN_TYPE;
        // The match symbol takes the state of taxon 0 and returns before checkalpha, so it does
        // not affect the type of the character.
        if (seq && symbol == '.') {
            if (!blocks && t == 0) errmsg("The match symbol ('.') cannot be used for taxon 0");
            return cellof(0, c);
        }
        // A numeric matrix does not go through checkalpha, which would refuse a letter in a
        // character already marked numeric.
        if (data_type == NUMERIC_TYPE) {
            charcodes[c].type = NUMERIC_TYPE;
            types_read |= NUMERIC_TYPE;
        } else {
            checkalpha(symbol, t, c);
        }
        uint32_t v;
        if (seq && symbol == '-') {
            // Read as a state, the gap has a bit of its own. Otherwise it becomes the set of all
            // four bases, or of the 21 lowest protein states, which leaves the gap bit out.
            if (gaps_as_state()) {
                if (!gap_warning_given)
                    warnem("Gaps will be read as an additional state\nTo read gaps as missing entries, change data format");
                gap_warning_given = true;
                v = tmpmask['-'];
            } else {
                v = data_type == DNA_TYPE ? 0x0fu : (1u << 21) - 1;
            }
        } else {
            v = tmpmask[static_cast<unsigned char>(symbol)];
        }
        // Bits that the current cell size cannot hold are dropped, except from MISSING, which must
        // stay whole to be recognized. If nothing is left, the symbol has no meaning in this
        // format and the reading fails.
        if (v != MISSING) v &= cell_bits();
        if (!v) alien(t, c, symbol);
        return v;
    }

    uint32_t discrete_entry(int t, int c, int symbol)
    {
        // Brackets give the union of their symbols: with A as 1 and G as 2, "[AG]" gives 3. Blanks
        // and line breaks between the symbols are ignored.
        if (symbol != '[') return symbol_set(t, c, symbol);
        uint32_t v = 0;
        bool any = false;
        for (;;) {
            int s = gtch();
            if (s <= ' ') {
                // Without this test an unclosed bracket at the end of the input would keep the
                // loop going for ever.
                if (end_of_input()) alien(t, c, ';');
                continue;
            }
            if (s == ']') break;
            uint32_t part = symbol_set(t, c, s);
            // One missing symbol makes the whole set missing, whatever stands before or after it.
            v = part == MISSING || v == MISSING ? MISSING : v | part;
            any = true;
        }
        if (!any) myerr("Empty brackets for taxon %i (%s), char. %i (block %i)", t, taxname[t], c, block_no);
        return v;
    }

    // A non-negative decimal that begins with the character already read.
    double number_from(int first)
    {
        char text[32];
        int n = 0, points = 0;
        int c = first;
        // A second point ends the number, so "1.2.3" gives 1.2 and leaves ".3" to be read. The
        // limit of 30 characters keeps the text and its closing zero inside the buffer.
        while (isdigit(c) || (c == '.' && !points)) {
            if (c == '.') ++points;
            if (n >= 30) errmsg("Number too long (max.: 30 characters)");
            text[n++] = static_cast<char>(c);
            c = gtch();
        }
        // The character that ended the number may be a separator, the next entry or the end of the
        // row, so it goes back to the input.
        ungtch();
        text[n] = 0;
        return atof(text);
    }

    // A value in thousandths, whole. Values above 65 are collected as these
    // doubles and rescaled, so a large value is kept as read, never cut to
    // the range of a 32-bit count.
    static double thousandths(double v) { return floor(v * 1000 + 1e-6); }

    // Switches one character from 16-bit cells to doubles at its first value above 65. The values
    // already read are carried over from the matrix; the caller then stores the value that caused
    // the switch.
    void collect_large(int t, int c)
    {
        if (!warned_large) {
            char text[200];
            snprintf(text, sizeof text,
                     "Taxon %i (%s), char. %i (block %i): continuous characters with\nmaximum beyond 65.000 will be "
                     "rescaled to fit the 0-65 range",
                     t, taxname[t], c, block_no);
            warnem(text);
            warned_large = true;
        }
        if (!cont_scale_back) cont_scale_back = zlo_alloc<cont_scale_rec>(static_cast<uint32_t>(nc));
        if (!big_low) {
            big_low = static_cast<double**>(zhiram(static_cast<uint32_t>(nc) * sizeof(double*)));
            big_high = static_cast<double**>(zhiram(static_cast<uint32_t>(nc) * sizeof(double*)));
        }
        double* lo = hi_alloc<double>(static_cast<uint32_t>(nt));
        double* hi = hi_alloc<double>(static_cast<uint32_t>(nt));
        for (int u = 0; u < nt; ++u) {
            // Only rows already read hold real values in this column. Block mode tells them by
            // read_in_block, since its rows may come in any order; plain rows come in taxon order,
            // so those below t are done.
            bool before = blocks ? read_in_block[u] != 0 : u < t;
            uint32_t cell = matrix4[u][c];
            if (!before || cont_missing(cell)) lo[u] = hi[u] = VALUE_MISSING;
            else if (cell == CONT_UNKNOWN) lo[u] = hi[u] = VALUE_UNKNOWN;
            else {
                lo[u] = cell & 0xffff;
                hi[u] = cell >> 16;
            }
        }
        big_low[c] = lo;
        big_high[c] = hi;
    }

    // Reads a single value, a range or a value with a deviation. "1.5-2.25" is stored as 1500 in
    // the low half of the cell and 2250 in the high half. Blanks around the separator are accepted
    // but a newline is not skipped, since it ends a row in block mode.
    void continuous_entry(int t, int c, int first)
    {
        charcode_rec& r = charcodes[c];
        r.cont = 1;
        r.additive = 1;
        r.type = CONTINUOUS_TYPE;
        types_read |= CONTINUOUS_TYPE;
        // Once a character has shown one large value, the values of all later rows are collected
        // as well, however small, because they share its scale.
        bool collecting = big_low && big_low[c];
        if (first == '*' || first == '?') {
            uint32_t cell = first == '*' ? CONT_UNKNOWN : CONT_MISSING;
            matrix4[t][c] = cell;
            if (collecting) big_low[c][t] = big_high[c][t] = first == '*' ? VALUE_UNKNOWN : VALUE_MISSING;
            return;
        }
        if (!isdigit(first) && first != '.')
            myerr("Taxon %i (%s), char. %i (block %i): expecting real number; found '%c'", t, taxname[t], c, block_no,
                  first);
        double a = number_from(first), lo = a, hi = a;
        int s = gtch();
        while (s == ' ' || s == '\t') s = gtch();
        if (s == '-' || s == '/' || s == 0xb1 || s == 0xf1) {
            int d = gtch();
            while (d == ' ' || d == '\t') d = gtch();
            if (!isdigit(d) && d != '.')
                myerr("Taxon %i (%s), char. %i (block %i): expecting real number; found '%c'", t, taxname[t], c,
                      block_no, d);
            double b = number_from(d);
            // A dash gives the two ends, in either order. The other separators give a centre and a
            // deviation: "3/0.5" is 2.5 to 3.5, and "0.2/0.5" is 0 to 0.7 because the low end
            // stops at zero.
            if (s == '-') {
                lo = a < b ? a : b;
                hi = a < b ? b : a;
            } else {
                lo = a - b < 0 ? 0 : a - b;
                hi = a + b;
            }
        } else {
            // What follows the number is not a separator, so it belongs to the next entry or ends
            // the row.
            ungtch();
        }
        double L = thousandths(lo), H = thousandths(hi);
        if (!collecting && (L > 65000 || H > 65000)) {
            collect_large(t, c);
            collecting = true;
        }
        if (collecting) {
            big_low[c][t] = L;
            big_high[c][t] = H;
            // The cell holds a placeholder until rescale_large_continuous writes the scaled value,
            // as the range is not known before the last row.
            matrix4[t][c] = CONT_MISSING;
            return;
        }
        matrix4[t][c] = static_cast<uint32_t>(L) | (static_cast<uint32_t>(H) << 16);
    }

    void entry(int t, int c, int symbol)
    {
        if (data_type == CONTINUOUS_TYPE) continuous_entry(t, c, symbol);
        else setcell(t, c, discrete_entry(t, c, symbol));
    }

    void rescale_once()
    {
        // Called before each non-continuous block and again at the end of the reading. While
        // nothing large has been collected it returns without setting the flag, so a later call
        // can still do the work.
        if (rescaled || !big_low) return;
        rescale_large_continuous(nc, big_low, big_high);
        rescaled = true;
    }

    // --- formats ---------------------------------------------------------------------------
    void dna_table()
    {
        int saved_dim = celldim;
        // The table is built as for one-byte cells and the real cell size is put back at once,
        // because setcell and cell_bits go on working with it.
        celldim = 1;
        byte_init_tmpmask();
        celldim = saved_dim;
        tmpmask['?'] = saved_missing;
    }

    void add_block_name(const char* text)
    {
        // Names are stored by block number and the room doubles from 8: if block 9 is the first
        // one named, 8 is too small and 16 entries are allocated. The entries of unnamed blocks
        // stay null.
        if (block_no >= block_names_room) {
            int room = block_names_room ? 2 * block_names_room : 8;
            while (room <= block_no) room *= 2;
            names_of_blocks = movearaydown(names_of_blocks, block_names_room, room);
            block_names_room = room;
        }
        size_t n = strlen(text) + 1;
        if (vailram() < n + 16) errmsg("Sorry, not enough memory to store matrix and block names");
        char* copy = hi_alloc<char>(static_cast<uint32_t>(n));
        memcpy(copy, text, n);
        names_of_blocks[block_no] = copy;
    }

    void format_list()
    {
        // These options last for one block. The data type and the treatment of gaps are not reset,
        // so a block without a format list goes on with those of the block before.
        verbose = trimhead = trimtail = false;
        loose_name_matching = 0;
        if (peep() != '[') return;
        gtnb();
        static const char* const words[] = {"dna",     "landmark", "continuous", "proteins", "numeric", "verbose",
                                            "gaps",    "nogaps",   "trimtail",   "trimhead", "match"};
        for (;;) {
            int c = peep();
            if (c == ']') {
                gtnb();
                return;
            }
            if (c == '/') {
                gtnb();
                char text[256];
                int n = 0;
                // Letters beyond the limit are read but dropped, so the rest of a long name is not
                // taken for a format word. The character that ends the name is put back for the
                // loop, which needs to see a closing bracket.
                for (int d = gtch(); d > ' ' && d != ']' && d != ';'; d = gtch())
                    if (n < Namesize - 1 && n < 255) text[n++] = static_cast<char>(d);
                ungtch();
                text[n] = 0;
                if (!n) errmsg("Expected block name after slash");
                add_block_name(text);
                continue;
            }
            if (!isalpha(c)) errmsg("Expected format (dna, prot, contin, num) or closing bracket");
            rdcmd();
            std::string word = cmdname;
            int which = -1;
            // The first word in the list that fits is taken, and its position selects the case
            // below, so the list and the cases must keep the same order.
            for (int i = 0; i < 11 && which < 0; ++i)
                if (!brevcomp(word.c_str(), words[i])) which = i;
            switch (which) {
            case 0:
                data_type = DNA_TYPE;
                dna_table();
                break;
            case 1: {
                int d = gtnb(), e = gtch();
                if ((d != '2' && d != '3') || (e != 'd' && e != 'D')) errmsg("Landmark data must be 2D or 3D");
                data_type = LANDMARK_TYPE;
                landmark_dims = d - '0';
                break;
            }
            case 2:
                if (celldim != 4) errmsg("To read data as continuous, must set nstates to 32 before reading matrix");
                // Rescaling runs once, before the first block of another type, so no continuous
                // block may follow one.
                if (block_no > 1 && previous_type != CONTINUOUS_TYPE)
                    errmsg("Continuous characters must precede all other ones!");
                data_type = CONTINUOUS_TYPE;
                break;
            case 3:
                if (celldim != 4) errmsg("To read data as protein, must set nstates to 32 before reading matrix");
                data_type = PROTEIN_TYPE;
                // The symbol table depends on the data type and is rebuilt after data_type has
                // been changed.
                initialize_mask();
                break;
            case 4:
                data_type = NUMERIC_TYPE;
                initialize_mask();
                break;
            case 5: verbose = true; break;
            case 6: read_gaps_as_missing = 0; break;
            case 7: read_gaps_as_missing = 1; break;
            case 8: trimtail = true; break;
            case 9: trimhead = true; break;
            case 10:
                loose_name_matching = 1;
                // A number right after the word sets the similarity needed for a match; without
                // one the limit in force is kept.
                if (isdigit(peep())) name_match_limit = gtdouble();
                break;
            default: errmsg("Unrecognized string in format command:", word);
            }
        }
    }
    int landmark_dims = 2;

    // Starts block block_no: its format, its type, and the rescaling that a
    // non-continuous block needs first.
    void begin_block(bool read_format)
    {
        // The first block passes false because prepare_blocks has already read its format, needed
        // there for the filling of the cells.
        if (read_format) format_list();
        block_type = data_type;
        if (block_no > 1 && block_type != previous_type) mixed = true;
        if (block_type != CONTINUOUS_TYPE) rescale_once();
        block_first = chars_read;
        block_end = -1;
        rows_in_block = 0;
        snprintf(progress_text, sizeof progress_text, "Reading block %i", block_no);
    }

    void trim_gaps()
    {
        // Gaps read as missing leave nothing to trim.
        if ((!trimhead && !trimtail) || !gaps_as_state()) return;
        if (block_type != DNA_TYPE && block_type != PROTEIN_TYPE) return;
        uint32_t gap = block_type == DNA_TYPE ? 1u << 4 : 1u << 21;
        int end = block_end < 0 ? block_first : block_end;
        for (int t = 0; t < nt; ++t) {
            if (!read_in_block[t]) continue;
            if (trimhead)
                for (int c = block_first; c < end && cellof(t, c) == gap; ++c) setcell(t, c, MISSING);
            if (trimtail)
                for (int c = end - 1; c >= block_first && cellof(t, c) == gap; --c) setcell(t, c, MISSING);
        }
    }

    // --- rows ------------------------------------------------------------------------------
    void plain_rows()
    {
        snprintf(progress_text, sizeof progress_text, "Reading matrix");
        defined_names names(nt);
        for (int t = 0; t < nt; ++t) {
            if (!read_name()) myerr("Expected name of taxon %i (only %i of %i taxa read)", t, t, nt);
            strcpy(taxname[t], name);
            names.define(t, name, name_was_cut, "Error reading matrix:");
            dildit(t, nt, progress_text);
            if (data_type == LANDMARK_TYPE) {
                types_read |= LANDMARK_TYPE;
                if (read_landmarks(0, landmark_dims, t, t + 1) > nc)
                    errmsg("Too many landmark configurations (number of characters set too low?)");
                continue;
            }
            // Exactly nc entries are taken, wherever the lines break; what comes after them is
            // read as the name of the next taxon.
            for (int c = 0; c < nc; ++c) entry(t, c, gtnb());
        }
        for (int c = 0; c < nc; ++c) charcodes[c].block = 0;
    }

    void block_row(int taxon)
    {
        // Reads one row into the columns from block_first on. The first row of a block may have
        // any length that fits the matrix and sets block_end; the later rows must end at the same
        // column.
        int pos = block_first;
        if (block_type == LANDMARK_TYPE) {
            types_read |= LANDMARK_TYPE;
            pos = read_landmarks(block_first, landmark_dims, taxon, rows_in_block);
            if (pos > nc) errmsg("Too many landmark configurations (number of characters set too low?)");
        } else {
            for (;;) {
                // Read with gtch so that the newline is seen: here it ends the row, unlike in
                // plain mode.
                int c = gtch();
                while (row_blank(c)) {
                    if (end_of_input()) break;
                    c = gtch();
                }
                if (c == '\n' || end_of_input()) break;
                if (pos >= nc)
                    errmsg((std::string("Error reading block ") + intvert(block_no) + ", taxon " + taxname[taxon] +
                            ": too many characters")
                               .c_str(),
                           "\n   char.", intvert(nc - 1), "(last char.) should be followed by newline");
                if (block_end >= 0 && pos >= block_end) wrong_length(taxon, "many");
                entry(taxon, pos, c);
                ++pos;
            }
        }
        // a landmark row may leave configurations of its block out (they stay
        // missing); the landmark reader refuses one with more than the first row
        if (block_end < 0) block_end = pos;
        else if (pos != block_end && block_type != LANDMARK_TYPE) wrong_length(taxon, pos < block_end ? "few" : "many");
    }

    [[noreturn]] void wrong_length(int taxon, const char* which)
    {
        errmsg((std::string("Error reading block ") + intvert(block_no) + ": too").c_str(), which, "chars. for",
               taxname[taxon]);
    }

    // Copies the row just read to the other taxa a "..." name stands for.
    void copy_row_to_marked(int taxon)
    {
        for (int u = 0; u < names_defined; ++u) {
            if (!marked[u]) continue;
            for (int c = block_first; c < block_end; ++c) setcell(u, c, cellof(taxon, c));
            // The copied taxa count as read in this block, so that a later row for one of them is
            // refused as a repetition.
            read_in_block[u] = 1;
            ++rows_in_block;
            marked[u] = 0;
        }
    }

    // The character after a row of a block, blanks and control characters
    // other than byte 4 skipped.
    int after_row()
    {
        int c;
        do c = gtch();
        while (c <= ' ' && c != 4 && !end_of_input());
        return c;
    }

    void end_block()
    {
        if (block_end < 0) block_end = block_first;
        if (verbose)
            myp("\nBlock %i: %i taxa (%i total), %i characters (%i total)", block_no, rows_in_block, names_defined,
                block_end - block_first, block_end);
        if (verbose) newln();
        // Trimming has to come while block_end is known and before the marks in read_in_block are
        // cleared below, since it goes by both.
        trim_gaps();
        loose_name_matching = 0;
        for (int c = block_first; c < block_end; ++c) charcodes[c].block = static_cast<int16_t>(block_no);
        // The next block starts where this one ends; after the last block this is the number of
        // characters read.
        chars_read = block_end;
        previous_type = block_type;
        for (int t = 0; t < nt; ++t) read_in_block[t] = 0;
    }

    void block_rows()
    {
        // Each round reads a name, finds its taxon, reads the row and looks at the next character:
        // ';' ends the matrix, '&' or byte 4 starts another block, and anything else is put back
        // as the start of the next name.
        block_no = 1;
        begin_block(false);
        for (;;) {
            if (!read_name()) errmsg("Error reading block", (std::string(intvert(block_no)) + ":").c_str(), "expected taxon name");
            int taxon = taxon_of_row();
            // Set before the row is read, while taxon_of_row has already checked the mark; the
            // other way round each row would look like a repetition.
            read_in_block[taxon] = 1;
            ++rows_in_block;
            dildit(rows_in_block, nt, progress_text);
            block_row(taxon);
            if (istripledot) copy_row_to_marked(taxon);
            int c = after_row();
            if (c == ';' || c == '&' || c == 4) {
                end_block();
                if (c == ';') return;
                ++block_no;
                begin_block(true);
                continue;
            }
            ungtch();
        }
    }

    // --- the whole reading -----------------------------------------------------------------
    void prepare_blocks()
    {
        cut_names.assign(static_cast<size_t>(nt), 0);
        cut_name_to = hi_alloc<int>(static_cast<uint32_t>(nt));
        read_in_block = static_cast<unsigned char*>(zhiram(static_cast<uint32_t>(nt)));
        marked = static_cast<unsigned char*>(zhiram(static_cast<uint32_t>(nt)));
        // A power of two no smaller than twice the number of taxa: 10 taxa give 32 slots. This
        // keeps free slots in the table, without which the probing would not end.
        uint32_t size = 16;
        while (size < 2u * static_cast<uint32_t>(nt)) size *= 2;
        name_hash = hi_alloc<int>(size);
        for (uint32_t i = 0; i < size; ++i) name_hash[i] = -1;
        hash_mask = size - 1;
        // Set to 1 during the format list so that a name given there is stored for the first
        // block; put back to 0 below, and block_rows then starts the count.
        block_no = 1;
        format_list();
        // Taken after the format list, which may rebuild the table. Filling each cell with it
        // means that taxa without a row in some block are missing there.
        uint32_t unread = tmpmask['?'];
        for (int t = 0; t < nt; ++t) {
            taxname[t][0] = 0;
            for (int c = 0; c < nc; ++c) setcell(t, c, unread);
        }
        block_no = 0;
    }

    // Block mode may define fewer taxa and characters than announced.
    void shrink_to_what_was_read()
    {
        if (names_defined < nt) {
            if (warning) newln();
            warnem("Number of taxa set to", (std::string(intvert(nt)) + ",").c_str(), "but only",
                   intvert(names_defined), "taxon names defined.\nNumber of taxa will be re-set to",
                   intvert(names_defined));
            if (names_defined < 4)
                myerr("Only %i taxon names defined (4 or more needed)", names_defined);
            // The loop runs to the old nodz, so it has to come before nodz is lowered. With 10
            // taxa announced and 7 defined, entries 7 to 18 are cleared, then nodz goes from 19 to
            // 13 and root to 12.
            for (int t = names_defined; t < nodz; ++t) {
                taxname[t] = nullptr;
                matrix1[t] = nullptr;
                matrix[t] = nullptr;
                matrix4[t] = nullptr;
            }
            nt = names_defined;
            nodz = 2 * nt - 1;
            root = 2 * nt - 2;
        }
        if (chars_read < nc) {
            if (warning) newln();
            char text[160];
            // With 20 characters announced and 15 read, the text is "20, but characters 15-19",
            // since characters are counted from 0.
            if (nc - chars_read > 1) snprintf(text, sizeof text, "%i, but characters %i-%i", nc, chars_read, nc - 1);
            else snprintf(text, sizeof text, "%i, but character %i", nc, chars_read);
            warnem("Number of characters set to", text, "undefined\nNumber of chars. will be re-set to",
                   intvert(chars_read));
            nc = chars_read;
        }
    }

    void mixed_types_line()
    {
        static const int order[] = {NUMERIC_TYPE, DNA_TYPE, PROTEIN_TYPE, CONTINUOUS_TYPE, LANDMARK_TYPE};
        static const char* const names[] = {"numeric", "DNA", "proteins", "continuous", "landmark"};
        int present = 0;
        for (int type : order) present += (types_read & static_cast<uint32_t>(type)) != 0;
        tojoin("Data were read as mixed types: ");
        int shown = 0;
        for (int i = 0; i < 5; ++i) {
            if (!(types_read & static_cast<uint32_t>(order[i]))) continue;
            // The last type gets "and" after the comma, so two types come out as "DNA, and
            // continuous".
            if (shown) tojoin(", ");
            if (shown && shown == present - 1) tojoin("and ");
            tojoin(names[i]);
            ++shown;
        }
        spewout();
    }

    // The title and the dimensions have been read (and checked) before the
    // old data set went.
    void run(int chars, int taxa)
    {
        user_maxstate = 0;
        landnc = num_continuous_chars = 0;
        // Continuous and protein data need four-byte cells. With smaller ones the reading starts
        // as numeric, while an explicit format word in a block asking for either is an error.
        if ((data_type == CONTINUOUS_TYPE || data_type == PROTEIN_TYPE) && celldim != 4) data_type = NUMERIC_TYPE;
        initialize_mask();
        saved_missing = MISSING;
        nc = chars;
        nt = taxa;
        // nc and nt are set first, as the new data set is made for them. The mark returned is the
        // state of the high end to which the working arrays are later released.
        char* high_mark = start_data_set(0);
        loose_name_matching = 0;
        int c = gtch();
        while (c <= ' ' && c != 4 && !end_of_input()) c = gtch();
        // The first character that is not blank decides the layout: '&' or byte 4 means blocks,
        // anything else belongs to the name of the first taxon and is put back.
        blocks = c == '&' || c == 4;
        if (!blocks) ungtch();
        types_read = 0;
        if (blocks) {
            prepare_blocks();
            block_rows();
        } else {
            plain_rows();
        }
        // Needed when no block of another type followed the continuous ones, and in plain mode,
        // where begin_block is not used.
        rescale_once();
        // Continuous data without large values still get their records, with factor 1. Looking at
        // character 0 is enough, because continuous characters come before all others.
        if (!cont_scale_back && nc && charcodes[0].cont) {
            cont_scale_back = zlo_alloc<cont_scale_rec>(static_cast<uint32_t>(nc));
            for (int i = 0; i < nc; ++i) cont_scale_back[i] = {1, 0, 0, 0};
        }
        // Two halves of all ones cannot be a value read, as both ends stay at or below 65000; such
        // a cell is turned into the missing mark for continuous data.
        for (int i = 0; i < nc; ++i)
            if (charcodes[i].cont)
                for (int t = 0; t < nt; ++t)
                    if (matrix4[t][i] == 0xffffffffu) matrix4[t][i] = CONT_MISSING;
        // The names were kept at the high end while reading and are copied to the low end here,
        // before hiset releases them. Entry 0 stands for all blocks, and an unnamed block keeps a
        // null pointer.
        if (names_of_blocks) {
            if (landnc) errmsg("Sorry, if data matrix contains landmarks, blocks cannot be named data matrix");
            int count = blocks ? block_no : 0;
            blockname = zlo_alloc<char*>(static_cast<uint32_t>(count + 1));
            for (int b = 0; b <= count; ++b) {
                const char* text = b == 0 ? "all" : b < block_names_room ? names_of_blocks[b] : nullptr;
                if (!text) continue;
                size_t n = strlen(text) + 1;
                blockname[b] = lo_alloc<char>(static_cast<uint32_t>(n));
                memcpy(blockname[b], text, n);
            }
            blocknames_from_matrix = 1;
        }
        if (blocks) shrink_to_what_was_read();
        // the landmark points move from the high end before it is released
        reset_landmarks();
        // From here on the name table, the row marks, the block names and the collected values are
        // no longer valid.
        hiset(high_mark);
        // A character in which no entry set a type takes that of its left neighbour, and the first
        // one becomes numeric. Going from left to right carries a type across several such
        // characters in a row.
        for (int i = 0; i < nc; ++i)
            if (!charcodes[i].type) charcodes[i].type = i ? charcodes[i - 1].type : static_cast<uint8_t>(NUMERIC_TYPE);
        // Blocks of different types may each have rebuilt the tables, so MISSING goes back to the
        // value it had at the start, before the state mask is set.
        if (mixed) {
            mixed_types_line();
            MISSING = saved_missing;
        }
        set_state_mask();
        nblocks = blocks ? block_no : 0;
        copyfilename(dataname);
        erdil();
        finish_data_set();
    }
};

}  // namespace

void matrix_title()
{
    std::string text = read_matrix_title();
    if (!text.empty()) spewem(text);
}

std::string read_matrix_title()
{
    // Quotes must come through as ordinary characters here, since they mark the two ends of the
    // title.
    keep_setting<int> plain(ignore_quotes, 1);
    if (peep() != '\'') return {};
    gtnb();
    std::string text = "'";
    for (;;) {
        int c = gtch();
        // the end of a matrix file ends the title too: reading on would
        // take the commands of the file or terminal below as title text
        if (end_of_input() || end_of_file()) errmsg("Unexpected end of input in the title of the matrix");
        // Carriage returns are dropped so that line ends in the title are plain newlines. The
        // quotes at both ends are part of the text returned.
        if (c == '\r') continue;
        text += static_cast<char>(c);
        if (c == '\'') break;
    }
    // A longer title is read up to its closing quote before it is shortened, so the dimensions
    // that follow are still found in place.
    if (text.size() > 1500) text.resize(1500);
    return text;
}

void replace_data_set()
{
    keep_data_for_run();
    not_in_slave();
    if (breakable == 1) breakable = 2;
    if (datonlytag) {
        // Issued while dataname still names the old file; run puts the new name there only after
        // the matrix has been read.
        warnem(std::string("Data from:\n\n      ") + dataname + "\n\nwill be replaced with data from:\n\n      " +
               giveme_curproc_name() + "\n");
        run_hooks(on_new_data);  // the parallel mode is left before the data go
        erase_data();
    } else {
        erase_landmarks();
    }
    clear_data_pointers();
}

void read_matrix()
{
    int saved_quotes = ignore_quotes;
    // The next character is looked at with quotes taken literally, so that the opening quote of a
    // title is seen as such; the setting is restored before anything else is read.
    ignore_quotes = 1;
    int c = peep();
    ignore_quotes = saved_quotes;
    switch (c) {
    case '!':
    case '*':
    case '-':
    case ':':
    case '[':
        // The symbol that chose the action is consumed here and passed on, so the function called
        // starts with what follows it.
        gtnb();
        savedatcom(c, nullptr);
        return;
    case '=':
        gtnb();
        changedatcom();
        return;
    case '<':
    case '>':
    case '&':
    case '/':
    case '+':
        gtnb();
        simulate_data(c);
        return;
    default: break;
    }
    // the title and the dimensions are read and checked while the old data
    // set is still whole: a refused header leaves it as it was (the title is
    // echoed after the note that the data are replaced, as it is read)
    not_in_slave();
    std::string title = read_matrix_title();
    int chars = gtnu();
    // Zero characters are accepted, so run has to check nc before it looks at character 0.
    if (chars < 0) errmsg("Must specify number of characters");
    int taxa = gtnu();
    if (taxa < 4) errmsg("Must specify number of taxa (4 or more)");
    // From here the old data set is gone, and an error in the matrix can no longer bring it back.
    replace_data_set();
    if (!title.empty()) spewem(title);
    matrix_reader reader;
    // Any error in the reading passes through here: the half-filled data set is dropped before the
    // error goes on to the caller, so no command can work on it.
    try {
        reader.run(chars, taxa);
    } catch (...) {
        drop_partial_data();
        throw;
    }
}

void xreadcom() { read_matrix(); }
