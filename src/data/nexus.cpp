// The NEXUS reader. "procedure" hands it a file that starts with "#NEXUS": the
// DATA block becomes the data set, TREES blocks go to the tree buffer, the
// character commands and ASSUMPTIONS blocks (nexus_assumptions.cpp) change the
// data set, other blocks are skipped, and a "vuk" block hands the rest of the
// file to the command loop. While the file is read, its end closes its record
// and reading stops there: nothing is ever read from the input below it.
#include "data/nexus.h"
#include "data/ccode.h"
#include "data/data.h"
#include "data/reader.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// --- reading inside the NEXUS file ---------------------------------------------------------

#define NEXUS_FILE_STATE(X, A) \
    X(state, int, nexus_level, 0)                            /* input level of the NEXUS file */ \
    X(state, bool, nexus_closed, false)                      /* its record has ended and was closed */ \
    X(state, reader_fn, outer_gtch, nullptr)                 /* the readers in force when the file was entered */ \
    X(state, unreader_fn, outer_ungtch, nullptr) \
    /* DIMENSIONS and FORMAT are kept until the matrix begins, so that an error */ \
    /* before it leaves the data set in memory whole */ \
    X(state, int, dim_ntax, 0) \
    X(state, int, dim_nchar, 0) \
    X(state, int, fmt_type, NUMERIC_TYPE) \
    X(state, int, fmt_missing, '?') \
    X(state, int, fmt_symbols, 0)                            /* symbols FORMAT declares, 0 none */ \
    X(state, int, nexus_gaps_missing, -1)                    /* "pset gapmode" of this file: 1 missing, 0 newstate, -1 none */
VUK_FILE_STATE(NEXUS_FILE_STATE)
#undef NEXUS_FILE_STATE

// At the end of the NEXUS file the record is closed and every further read
// gives ';', so no reader runs on into the input below (nor waits there for a
// typed line).
static int guarded_gtch()
{
    if (nexus_closed) return ';';
    if (curproc->at_end && giveme_curproc_level() == nexus_level && !*input_at) {
        if (curproc != procnest) closeproc();
        nexus_closed = true;
        return ';';
    }
    return outer_gtch();
}

static void guarded_ungtch()
{
    if (!nexus_closed) outer_ungtch();
}

namespace {

// Installs the guarded readers for the NEXUS file and puts the previous ones
// back however the reading ends.
struct nexus_input {
    int (*saved_gtch)() = gtch;
    void (*saved_ungtch)() = ungtch;
    nexus_input()
    {
        outer_gtch = saved_gtch;
        outer_ungtch = saved_ungtch;
        nexus_level = giveme_curproc_level();
        nexus_closed = false;
        gtch = guarded_gtch;
        ungtch = guarded_ungtch;
    }
    ~nexus_input()
    {
        gtch = saved_gtch;
        ungtch = saved_ungtch;
    }
    nexus_input(const nexus_input&) = delete;
    nexus_input& operator=(const nexus_input&) = delete;
};

}  // namespace

int nexus_ended() { return nexus_closed || giveme_curproc_level() < nexus_level; }

void nexerr(const char* text) { errmsg("Error reading NEXUS file:", text); }

static void comment_not_closed() { nexerr("end of file inside a comment"); }

int nexus_gtch()
{
    int c = gtch();
    while (c == '[') {
        int d = gtnb();
        if (d == '!') {
            spewch('\n');
            for (;;) {
                d = gtch();
                if (d == ']') break;
                if (nexus_ended()) comment_not_closed();
                spewch(d == '\r' ? ' ' : d);
            }
            newln();
        } else {
            while (d != ']') {
                if (nexus_ended()) comment_not_closed();
                d = gtch();
            }
        }
        c = gtch();
    }
    return c;
}

int nexus_gtnb()
{
    int c;
    while ((c = nexus_gtch()) <= ' ') {
        if (nexus_ended()) return ';';
    }
    return c;
}

int nexus_peep()
{
    int c = nexus_gtnb();
    ungtch();
    return c;
}

// Words are only compared with keywords, so a word longer than the buffer is
// cut rather than refused.
int nexus_word()
{
    int c = nexus_gtnb();
    int n = 0;
    while (isalpha(c)) {
        if (n < static_cast<int>(sizeof cmdname) - 1) cmdname[n++] = static_cast<char>(tolower(c));
        c = gtch();
    }
    ungtch();
    cmdname[n] = 0;
    return n;
}

void geteq(const char* what)
{
    int c = gtnb();
    while (c != '=') {
        if (nexus_ended()) {
            char text[200];
            snprintf(text, sizeof text, "expected '=' after %s", what);
            nexerr(text);
        }
        c = gtch();
    }
}

void getsemic(const char* what)
{
    if (nexus_gtnb() == ':') return;
    char text[200];
    snprintf(text, sizeof text, "expected ':' after %s", what);
    nexerr(text);
}

void gotoend(const char* name)
{
    std::string word = name;
    if (!namediff(word.c_str(), "endblock")) return;
    for (;;) {
        if (word.size() < 3) return;
        int before = 0, c;
        for (;;) {
            c = tolower(nexus_gtch());
            if (nexus_ended()) return;
            if (c == 'e' && !(before >= 'a' && before <= 'z')) break;
            before = c;
        }
        ungtch();
        nexus_word();
        word = cmdname;
        if (!namediff(word.c_str(), "endblock")) return;
    }
}

// The TREES block fills the tree buffer (trees/ reads it); until the tree
// store is wired the block is passed over.
void (*nexus_trees_block)() = [] { gotoend("trees"); };

// --- the DATA block ------------------------------------------------------------------------

// DIMENSIONS and FORMAT are kept in dim_ntax, dim_nchar, fmt_type and
// fmt_missing (the file's state block) until the matrix begins.

static void get_nexus_dimensions()
{
    while (nexus_peep() != ';') {
        if (!nexus_word()) {
            nexus_gtnb();
            continue;
        }
        if (!strcmp(cmdname, "ntax")) {
            geteq("\"ntax\"");
            int n = gtnu();
            if (n < 4) {
                dim_ntax = 0;
                nexerr("expected number of taxa (4 or more)");
            }
            dim_ntax = n;
        } else if (!strcmp(cmdname, "nchar")) {
            geteq("\"nchar\"");
            int n = gtnu();
            if (n < 0) {
                dim_nchar = 0;
                nexerr("expected number of characters");
            }
            dim_nchar = n;
        }
    }
    if (!dim_nchar || !dim_ntax) nexerr("must set \"ntax\" and \"nchar\"");
}

// After a FORMAT word: its value when '=' follows (one token, or a quoted
// text), so that the next word is read whatever its place and case. A stray
// character is dropped.
static void skip_format_value(bool after_word)
{
    int c = nexus_gtnb();
    if (c != '=') {
        if (after_word || c == ';') ungtch();
        return;
    }
    c = nexus_gtnb();
    if (c == '"' || c == '\'') {
        for (int q = c; (c = nexus_gtch()) != q;)
            if (c == ';' || nexus_ended()) {
                ungtch();
                return;
            }
        return;
    }
    while (c > ' ' && c != ';') c = nexus_gtch();
    ungtch();
}

// "symbols" of FORMAT: the count of symbols it declares (a range "0~9"
// counts each of its symbols), so that more than 16 take 4-byte cells.
static void read_format_symbols()
{
    static const char order[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    auto place = [](int c) {
        const char* p = c ? strchr(order, toupper(c)) : nullptr;
        return p ? static_cast<int>(p - order) : -1;
    };
    geteq("\"symbols\"");
    // quoted, or a word up to a blank
    int q = nexus_gtnb();
    if (q != '"' && q != '\'') {
        ungtch();
        q = ' ';
    }
    int count = 0, previous = -1;
    for (int c = nexus_gtch(); c != q && !(q == ' ' && c < ' '); c = nexus_gtch()) {
        if (c == ';' || nexus_ended()) {
            ungtch();
            break;
        }
        if (c <= ' ') continue;
        if (c == '~') {
            int d = nexus_gtnb();
            if (d == q) break;
            if (previous >= 0 && place(d) > previous) count += place(d) - previous;
            previous = place(d);
            continue;
        }
        ++count;
        previous = place(c);
    }
    fmt_symbols = count;
}

static void get_nexus_format()
{
    nexus_interleaved = 0;
    while (nexus_peep() != ';') {
        int len = nexus_word();
        if (len && !strcmp(cmdname, "datatype")) {
            geteq("\"datatype\"");
            if (nexus_word() && (!namediff(cmdname, "dna") || !namediff(cmdname, "nucleotides")))
                fmt_type = DNA_TYPE;
            else if (*cmdname && !namediff(cmdname, "proteins"))
                fmt_type = PROTEIN_TYPE;
            else if (*cmdname && !namediff(cmdname, "standard"))
                fmt_type = NUMERIC_TYPE;
            else
                nexerr("expected strings \"dna,\" \"proteins,\" or \"standard\" after \"datatype\"");
        } else if (len && !strcmp(cmdname, "symbols")) {
            read_format_symbols();
        } else if (len >= 5 && !namediff(cmdname, "interleaved")) {
            nexus_interleaved = 1;
        } else if (len && !strcmp(cmdname, "missing")) {
            geteq("\"missing\"");
            fmt_missing = nexus_gtnb();
        } else {
            skip_format_value(len > 0);
        }
    }
    if (!dim_nchar || !dim_ntax) nexerr("must set \"ntax\" and \"nchar\"");
}

static void blanks_to_underscores(char* name)
{
    for (; *name; ++name)
        if (isspace(static_cast<unsigned char>(*name))) *name = '_';
}

bool name_symbol_changed(int c) { return c == '+' || c == '-' || c == '/' || c == ';'; }

void clean_taxon_name(char* name, bool& warned_long, bool& warned_symbol, const char* long_warning)
{
    blanks_to_underscores(name);
    if (static_cast<int>(strlen(name)) >= Namesize) {
        if (!warned_long && long_warning) {
            char text[120];
            snprintf(text, sizeof text, long_warning, Namesize);
            warnem(text);
        }
        warned_long = true;
        name[Namesize - 1] = 0;
    }
    int symbol = 0;
    for (char* p = name; *p; ++p)
        if (name_symbol_changed(*p)) {
            symbol = *p;
            *p = '_';
        }
    if (symbol && !warned_symbol) {
        char text[96];
        snprintf(text, sizeof text, "Symbol '%c' in taxon names will be changed to '_' (=underscore).", symbol);
        warnem(text);
        warned_symbol = true;
    }
}

namespace {

// One NEXUS matrix, sequential or interleaved, written straight into the rows
// of a freshly allocated data set.
struct nexus_matrix {
    bool warned_long = false, warned_symbol = false;
    unsigned char* seen = nullptr;         // interleaved: taxa whose row of the block was read
    char name[2048];
    bool name_was_cut = false;             // the name just read was longer than Namesize-1
    char progress[64];

    bool sequence_data() const { return data_type == DNA_TYPE || data_type == PROTEIN_TYPE; }

    // The name token of a row (a word, or a text in single quotes with ''
    // for a quote), cut and cleaned; false when the matrix ended first.
    bool row_name()
    {
        if (nexus_peep() == '\'') {
            nexus_gtnb();
            if (!read_quoted_name(cmdname, static_cast<int>(sizeof cmdname))) nexerr("empty taxon name");
        } else if (!rdfilename()) {
            return false;
        }
        strcpy(name, cmdname);
        name_was_cut = static_cast<int>(strlen(name)) >= Namesize;
        clean_taxon_name(name, warned_long, warned_symbol, "Taxon names with more than %i characters will be truncated");
        return true;
    }

    [[noreturn]] void missing_row(int read)
    {
        char text[160];
        snprintf(text, sizeof text, "matrix ended after %i of %i taxa", read, nt);
        nexerr(text);
    }

    [[noreturn]] void alien(int t, int j, int c)
    {
        myerr("Found alien symbol for taxon %i (%s), char. %i: '%c'", t + 1, taxname[t], j + 1, c);
    }

    uint32_t symbol_set(int c) const
    {
        bool gaps_missing = nexus_gaps_missing >= 0 ? nexus_gaps_missing != 0 : read_gaps_as_missing != 0;
        if (c == '-' && gaps_missing) {
            if (data_type == DNA_TYPE) return tmpmask['N'];
            if (data_type == PROTEIN_TYPE) return tmpmask['*'];
        }
        return tmpmask[c & 0xff];
    }

    void type_test(int t, int j, int c)
    {
        if (sequence_data()) checkalpha(c, t, j);
        else charcodes[j].type = NUMERIC_TYPE;
    }

    // The cell of taxon t, character j, beginning with the character c.
    uint32_t cell(int t, int j, int c)
    {
        type_test(t, j, c);
        if (c == '.' && sequence_data()) {
            if (t == 0) errmsg("Can't use \".\" for the first taxon");
            // In a block that gives the first taxon's row later, its cell is not read yet.
            if (seen && !seen[0])
                errmsg("Can't use \".\" before the row of the first taxon (", taxname[0], ") in this block");
            return cellof(0, j);
        }
        if (c != '{' && c != '(') {
            uint32_t v = symbol_set(c);
            if (!v) alien(t, j, c);
            return v;
        }
        uint32_t v = 0;
        int d;
        for (;;) {
            d = nexus_gtnb();
            if (d == '}' || d == ')') break;
            if (d == ';') alien(t, j, d);
            if (sequence_data()) checkalpha(d, t, j);
            v |= symbol_set(d);
        }
        if (!v) myerr("Empty set of states for taxon %i (%s), char. %i", t + 1, taxname[t], j + 1);
        return v;
    }

    void sequential()
    {
        snprintf(progress, sizeof progress, "Reading matrix");
        defined_names names(nt);
        for (int t = 0; t < nt; ++t) {
            if (!row_name()) missing_row(t);
            strcpy(taxname[t], name);
            names.define(t, name, name_was_cut, "Error reading NEXUS file:");
            dildit(t, nt, progress);
            for (int j = 0; j < nc; ++j) setcell(t, j, cell(t, j, nexus_gtnb()));
        }
        for (int j = 0; j < nc; ++j) charcodes[j].block = 0;
    }

    // The next character of an interleaved row: blanks skipped, a line end
    // (LF, CR LF or a lone CR) given as '\n'.
    static int row_char()
    {
        for (;;) {
            int c = nexus_gtch();
            if (c == '\n') return '\n';
            if (c == '\r') {
                if (gtch() != '\n') ungtch();
                return '\n';
            }
            if (c > ' ') return c;
            if (nexus_ended()) return ';';
        }
    }

    // The taxon a row of an interleaved block names: the one after the previous
    // row's taxon when it matches (the usual order), else any defined name.
    static int find_name(const char* text, int defined, int expected)
    {
        if (expected < defined && !strcmp(taxname[expected], text)) return expected;
        for (int t = defined - 1; t >= 0; --t)
            if (!strcmp(taxname[t], text)) return t;
        return -1;
    }

    [[noreturn]] void wrong_length(int b, int t, const char* which)
    {
        errmsg((std::string("Error reading block ") + intvert(b) + ": too").c_str(), which, "chars. for", taxname[t]);
    }

    void interleaved()
    {
        uint32_t unread = tmpmask['?'];
        for (int t = 0; t < nt; ++t) {
            taxname[t][0] = 0;
            for (int j = 0; j < nc; ++j) setcell(t, j, unread);
        }
        seen = static_cast<unsigned char*>(zhiram(static_cast<uint32_t>(nt)));
        defined_names names(nt);
        int defined = 0, start = 0, end = 0, b = 1;
        for (;; ++b) {
            snprintf(progress, sizeof progress, "Reading block %i", b);
            int rows = 0, expected = 0;
            end = -1;
            while (rows < nt) {
                if (!row_name()) missing_row(rows);
                int t = find_name(name, defined, expected);
                if (t >= 0) {
                    // in the first block the row would have been a taxon of its own
                    if (seen[t])
                        repeated_name_error(std::string("Error reading block ") + intvert(b) + ":", name,
                                            b > 1 ? -1 : t, defined, name_was_cut || names.cut(t));
                } else {
                    if (defined == nt) {
                        spewem((std::string("Error reading block ") + intvert(b) + ":").c_str(), name, "?");
                        errmsg("All taxon names already defined");
                    }
                    t = defined++;
                    strcpy(taxname[t], name);
                    names.mark_cut(t, name_was_cut);
                }
                seen[t] = 1;
                ++rows;
                expected = t + 1;
                dildit(rows, nt, progress);
                int pos = start;
                bool at_last = false;
                for (;;) {
                    if (pos == nc) {
                        at_last = true;
                        break;
                    }
                    int c = row_char();
                    if (c == '\n') break;
                    if (c == ';') {
                        ungtch();
                        break;
                    }
                    if (end >= 0 && pos >= end) wrong_length(b, t, "many");
                    setcell(t, pos, cell(t, pos, c));
                    ++pos;
                }
                if (at_last && rows < nt) {
                    int c = row_char();
                    if (c == ';') ungtch();
                    else if (c != '\n')
                        errmsg((std::string("Error reading block ") + intvert(b) + ", taxon " + taxname[t] + ":").c_str(),
                               "\n   ch.", intvert(nc), "(last ch.) should be followed by newline");
                }
                if (end < 0) end = pos;
                else if (pos != end) wrong_length(b, t, pos < end ? "few" : "many");
            }
            memset(seen, 0, static_cast<size_t>(nt));
            for (int j = start; j < end; ++j) charcodes[j].block = static_cast<int16_t>(b);
            if (nexus_peep() == ';') break;
            start = end;
        }
        if (end < nc) {
            char text[160];
            if (nc - end > 1) snprintf(text, sizeof text, "%i, but characters %i-%i", nc, end, nc - 1);
            else snprintf(text, sizeof text, "%i, but character %i", nc, end);
            warnem("Number of characters set to", text, "undefined\nNumber of chars. re-set to", intvert(end));
            nc = end;
        }
        nblocks = b;
    }

    void run()
    {
        notinjak();
        nexus_peep();
        if (breakable) breakable = 2;
        not_in_slave();
        if (datatag) {
            keep_data_for_run();
            warnem(std::string("Data from:\n\n      ") + dataname + "\n\nwill be replaced with data from:\n\n      " +
                   giveme_curproc_name() + "\n");
            run_hooks(on_new_data);
            erase_data();
        } else {
            erase_landmarks();
        }
        clear_data_pointers();
        nt = dim_ntax;
        nc = dim_nchar;
        data_type = fmt_type;
        missis = fmt_missing;
        user_maxstate = 0;
        landnc = num_continuous_chars = 0;
        // Standard data take 2-byte cells, or 4-byte cells when "nstates 32"
        // asked for them or FORMAT declares more than 16 symbols: more than 16
        // states can then be read back.
        celldim = data_type == DNA_TYPE ? 1 : data_type == PROTEIN_TYPE || celldim == 4 || fmt_symbols > 16 ? 4 : 2;
        maxstate = 8 * celldim;
        initialize_mask();
        tmpmask[missis & 0xff] = MISSING;
        char* high_mark = start_data_set(0);
        nexus_usertypes = 0;
        if (nexus_interleaved) interleaved();
        else sequential();
        hiset(high_mark);
        // A character whose cells were all missing takes the type of the block.
        for (int j = 0; j < nc; ++j)
            if (!charcodes[j].type) charcodes[j].type = static_cast<uint8_t>(data_type);
        types_read = static_cast<uint32_t>(data_type);
        set_state_mask();
        erdil();
        copyfilename(dataname);
        finish_data_set(false);
        nexus_data_read = 1;
    }
};

}  // namespace

static void get_nexus_matrix()
{
    nexus_matrix reader;
    try {
        reader.run();
    } catch (...) {
        drop_partial_data();
        throw;
    }
}

void read_nexus_data()
{
    dim_ntax = dim_nchar = 0;
    fmt_type = NUMERIC_TYPE;
    fmt_missing = '?';
    fmt_symbols = 0;
    // a DATA block without FORMAT has a sequential matrix, whatever the block
    // read before it had
    nexus_interleaved = 0;
    for (;;) {
        int len = 0;
        while (!len) {
            if (nexus_ended()) nexerr("end of file before the matrix of the DATA block");
            nexus_gtnb();
            len = nexus_word();
        }
        if (!strcmp(cmdname, "dimensions")) {
            get_nexus_dimensions();
        } else if (!strcmp(cmdname, "format")) {
            get_nexus_format();
        } else if (!strcmp(cmdname, "matrix")) {
            get_nexus_matrix();
            return;
        }
    }
}

// --- the import loop -----------------------------------------------------------------------

// "pset": its gap mode ("gapmode=newstate" or "gapmode=missing") says how the
// matrices that follow in this file read '-' in DNA and protein data; the
// session's own setting is left alone. Other options are passed over.
static void read_nexus_pset()
{
    while (!nexus_ended() && nexus_peep() != ';') {
        if (!nexus_word()) {
            nexus_gtnb();
            continue;
        }
        if (strcmp(cmdname, "gapmode")) continue;
        geteq("\"gapmode\"");
        if (!nexus_word()) continue;
        if (!strcmp(cmdname, "newstate")) nexus_gaps_missing = 0;
        else if (!strcmp(cmdname, "missing")) nexus_gaps_missing = 1;
    }
}

static void end_of_nexus_mode()
{
    if (nexus_data_read) store_ccode();
    doing_quotes = 0;
}

void importcom()
{
    spewem("Reading file", giveme_curproc_name(), "as NEXUS");
    nexus_data_read = 0;
    nexus_gaps_missing = -1;
    doing_quotes = 1;
    reading_nexus_file = 1;
    ignore_eof_msg = 1;
    {
        nexus_input guard;
        // quotes in a NEXUS file are its own (names, titles), not variables
        keep_setting<int> plain(ignore_quotes, 1);
        std::string word;
        while (!nexus_ended()) {
            int c;
            do c = tolower(nexus_gtch());
            while (!(c >= 'a' && c <= 'z') && !nexus_ended());
            if (nexus_ended()) break;
            ungtch();
            nexus_word();
            word = cmdname;
            const char* w = word.c_str();
            if (!namediff(w, "delete")) read_nexus_delete(0);
            if (!namediff(w, "undelete")) read_nexus_delete(1);
            if (!namediff(w, "ctype")) read_nexus_ctype();
            if (!namediff(w, "exclude")) read_nexus_exclude(0);
            if (!namediff(w, "include")) read_nexus_exclude(1);
            if (!namediff(w, "weights")) read_nexus_weights();
            if (word == "pset") read_nexus_pset();
            if (word != "begin" || !nexus_word()) continue;
            word = cmdname;
            w = word.c_str();
            if (word == "data") {
                read_nexus_data();
            } else if (word == "vuk") {
                end_of_nexus_mode();
                spewem("Leaving NEXUS mode, parsing VUK commands...");
                reading_nexus_file = ignore_eof_msg = 0;
                return;
            } else if (word == "trees") {
                nexus_trees_block();
            } else if (!namediff(w, "assumptions")) {
                read_nexus_assumptions(w);
            } else if (!namediff(w, "paup")) {
                // its commands are met by this loop
            } else {
                spewem("  ... Skipping", w, "block ...");
                gotoend(w);
            }
        }
    }
    end_of_nexus_mode();
    spewem("Closing NEXUS file");
    reading_nexus_file = ignore_eof_msg = 0;
    if (domacros) ask("vuk*");
}
