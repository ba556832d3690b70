// "export": options, checks, and the NEXUS writer (DATA block, top-level
// commands for inactive, ordered and weighted items, one ASSUMPTIONS block per
// user type of step matrices, TREES block, appended text). FASTA, plain
// Newick and TPS are written by their own modules. Everything that can be
// checked is checked before the file is opened, so a refused export never
// truncates an existing file.
#include "trees/export.h"
#include "data/data.h"
#include "data/fasta.h"
#include "data/outnames.h"
#include "trees/newick.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/tokens.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

std::string nexus_row_name(const char* name)
{
    // at most as long as names are kept (31 characters unless "taxname +N"
    // made them longer), so that distinct names stay distinct
    int len = static_cast<int>(strlen(name)), most = Namesize - 1 > 31 ? Namesize - 1 : 31;
    int n = max_namesize_on_output > 0 && max_namesize_on_output < len ? max_namesize_on_output : len < most ? len : most;
    std::string row(name, static_cast<size_t>(n));
    for (char& c : row)
        if (strchr("()-[]", c)) c = '_';
    return row;
}

std::string nexus_word(const std::string& text)
{
    bool plain = !text.empty();
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || strchr("()[]{}/\\,;:=*'\"`+-<>", c)) plain = false;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    return quoted + "'";
}

namespace {

struct export_options {
    bool trees = false;                    // trees wanted
    bool no_data = false;                  // no DATA block
    bool tags = false;                     // the tag tree instead of the trees
    bool steps = false;                    // step matrices as user types
    bool dna = data_type == DNA_TYPE;      // DNA symbols
    bool protein = data_type == PROTEIN_TYPE; // amino-acid symbols (off with either bracket)
    int fasta = 0;                         // count of '!'
    bool tps = false;
    bool plain = false;                    // plain Newick trees

    void read()
    {
        for (;;) {
            int c = peep();
            switch (c) {
            case '*': trees = true; break;
            case '-': trees = no_data = true; break;
            case '>': nex_tag_char = ':'; [[fallthrough]];
            case '<': trees = tags = no_data = true; break;
            case '+': steps = true; break;
            case '[': dna = true; protein = false; break;
            case ']': dna = protein = false; break;
            case '!': ++fasta; break;
            case '|': tps = true; break;
            case '=': plain = true; break;
            case '&':
            case '(':
            case ')':
            case '@':
            case '{':
            case '}': break;
            default: return;
            }
            gtnb();
        }
    }
};

// The symbol of a single state in the DATA block and in user types.
char export_state_symbol(int s, const export_options& o)
{
    if (o.dna) return "AGCT-"[s];
    if (o.protein) return "ACDEFGHIKLMNPQRSTVWYU-"[s];
    return static_cast<char>(s < 10 ? '0' + s : 'A' + s - 10);
}

// The type whose symbols the DATA block is written in, 0 for numbers.
int letters_type(const export_options& o) { return o.dna ? DNA_TYPE : o.protein ? PROTEIN_TYPE : 0; }

// The largest number of states over all characters.
int most_states()
{
    int s = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].allstates > s) s = charcodes[c].allstates;
    return s;
}

// What the DATA block (or FASTA) cannot hold, refused before the file opens.
void check_contents(const export_options& o)
{
    // a DATA block declares one character or more, and a sequence one cell or more
    if (!nc) errmsg("Cannot export data sets with no characters");
    for (int c = 0; c < nc; ++c) {
        if (o.fasta && !charcodes[c].active) continue;
        if (charcodes[c].cont) errmsg("Cannot export data sets with continuous characters");
        if (charcodes[c].type == LANDMARK_TYPE) errmsg("Cannot export landmark configurations as", o.fasta ? "FASTA" : "NEXUS");
    }
    if (o.fasta) {
        check_fasta_cells();
        return;
    }
    int s = most_states();
    if (s > 32) errmsg("Cannot export data sets with more than 32 states");
    if (o.dna && s >= 6) errmsg("Cannot save data as DNA (too many states!)");
    if (o.protein && s > 22) errmsg("Cannot save data as proteins (too many states!)");
    // The DATA block has one data type: in data of DNA (or proteins) and other
    // characters, letters would turn the states of the others into bases.
    int type = letters_type(o);
    if (!type) return;
    int same = -1, other = -1;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].type == type) {
            if (same < 0) same = c;
        } else if (other < 0 && charcodes[c].type) {
            other = c;
        }
    const char* word = type == DNA_TYPE ? "DNA" : "proteins";
    if (same >= 0 && other >= 0)
        myerr("Cannot save data as %s: char. %i is %s, char. %i is not (with ']' every state is written as a number)",
              word, same, type == DNA_TYPE ? "DNA" : "protein", other);
}

// Some cell holds the gap state (symbol '-' of DNA or proteins).
bool gaps_in_data(const export_options& o)
{
    int type = letters_type(o);
    if (!type) return false;
    uint32_t gap = type == DNA_TYPE ? 1u << 4 : 1u << 21;
    for (int t = 0; t < nt; ++t)
        for (int c = 0; c < nc; ++c) {
            uint32_t v = cellof(t, c);
            if (v != MISSING && (v & gap)) return true;
        }
    return false;
}

void write_name(FILE* f, const char* name)
{
    std::string row = nexus_word(nexus_row_name(name));
    fputs(row.c_str(), f);
    fputc(' ', f);
    for (size_t i = row.size(); i < 16; ++i) fputc(' ', f);
}

void write_data_block(FILE* f, const export_options& o)
{
    int s = most_states();
    // A reader that takes '-' as missing would read the gaps as every base:
    // the gap mode comes first, where it holds for the matrix.
    if (gaps_in_data(o)) fputs("pset gapmode=newstate;\n", f);
    if (o.dna) {
        fprintf(f, "begin data;\ndimensions ntax=%i nchar=%i;\nformat missing=? datatype=dna gap=- ;\nmatrix\n", nt, nc);
    } else if (o.protein) {
        fprintf(f, "begin data;\ndimensions ntax=%i nchar=%i;\nformat missing=? datatype=protein gap=- ;\nmatrix\n", nt,
                nc);
    } else if (s <= 10) {
        fprintf(f, "begin data;\ndimensions ntax=%i nchar=%i;\nformat missing=? symbols=\"0~%i\";\nmatrix\n", nt, nc,
                s - 1);
    } else {
        fprintf(f, "begin data;\ndimensions ntax=%i nchar=%i;\nformat missing=? symbols=\"0~9", nt, nc);
        for (int i = 10; i < s; ++i) fputc('A' + i - 10, f);
        fputs("\";\nmatrix\n", f);
    }
    for (int t = 0; t < nt; ++t) {
        write_name(f, taxname[t]);
        for (int c = 0; c < nc; ++c) {
            uint32_t v = cellof(t, c);
            if (v == MISSING) {
                fputc('?', f);
            } else if (!(v & (v - 1))) {
                fputc(export_state_symbol(__builtin_ctz(v), o), f);
            } else {
                fputc('{', f);
                for (int st = 0; st < 32; ++st)
                    if (v & (1u << st)) fputc(export_state_symbol(st, o), f);
                fputc('}', f);
            }
        }
        fputc('\n', f);
    }
    fputs(";\nend;\n", f);
    if (o.dna) fputs("pset gapmode=newstate;\n", f);
    bool any = false;
    for (int t = 0; t < nt; ++t)
        if (!taxact[t]) {
            if (!any) fputs("\ndelete ", f);
            any = true;
            fprintf(f, "%i ", t + 1);
        }
    if (any) fputs(";\n", f);
    const char* lists[] = {"\nexclude ", "\nctype ord: "};
    for (int which = 0; which < 2; ++which) {
        any = false;
        for (int c = 0; c < nc; ++c) {
            bool listed = which == 0 ? !charcodes[c].active : charcodes[c].additive != 0;
            if (!listed) continue;
            if (!any) fputs(lists[which], f);
            any = true;
            fprintf(f, "%i ", c + 1);
        }
        if (any) fputs(";\n", f);
    }
    any = false;
    for (int c = 0; c < nc; ++c) {
        if (charcodes[c].weight == 1) continue;
        fputs(any ? ", " : "\nweights ", f);
        any = true;
        fprintf(f, "%i: %i ", charcodes[c].weight, c + 1);
    }
    if (any) fputs(";\n", f);
}

bool symmetric(const charcode_rec& r, int states)
{
    for (int a = 0; a < states; ++a)
        for (int b = a + 1; b < states; ++b)
            if (r.costs[a][b] != r.costs[b][a]) return false;
    return true;
}

bool same_costs(const charcode_rec& x, const charcode_rec& y, int states)
{
    for (int a = 0; a < states; ++a)
        for (int b = 0; b < states; ++b)
            if (x.costs[a][b] != y.costs[a][b]) return false;
    return true;
}

// Step matrices as user types: characters whose matrices agree share one type.
// Returns the mark of the trees: 'R' when a matrix is asymmetric, else 'U'.
char write_user_types(FILE* f, const export_options& o)
{
    char mark = 'U';
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].sankoff && charcodes[c].costs && !symmetric(charcodes[c], charcodes[c].allstates)) {
            mark = 'R';
            break;
        }
    int* type_of = lo_alloc<int>(static_cast<uint32_t>(nc) + 1);
    for (int c = 0; c < nc; ++c) type_of[c] = -1;
    int t = 0;
    for (int first = 0; first < nc; ++first) {
        const charcode_rec& r = charcodes[first];
        if (!r.sankoff || !r.costs || type_of[first] >= 0) continue;
        type_of[first] = ++t;
        int states = r.allstates, model = first;
        for (int c = first + 1; c < nc; ++c) {
            const charcode_rec& q = charcodes[c];
            if (!q.sankoff || !q.costs || type_of[c] >= 0) continue;
            // Compared with the member whose matrix is written, so that every
            // member's own costs are the ones the type gives it back.
            int m = states < q.allstates ? states : q.allstates;
            if (!same_costs(charcodes[model], q, m)) continue;
            type_of[c] = t;
            if (q.allstates > states) {
                states = q.allstates;
                model = c;
            }
        }
        const charcode_rec& w = charcodes[model];
        fprintf(f, "\nbegin assumptions ; ");
        fprintf(f, "\nusertype ustyp%i = %i\n", t, states);
        // One character per symbol, as the reader takes them.
        for (int s = 0; s < states; ++s) fprintf(f, "  %c ", export_state_symbol(s, o));
        for (int a = 0; a < states; ++a) {
            fputc('\n', f);
            for (int b = 0; b < states; ++b) {
                if (a == b) fputs("  - ", f);
                else fprintf(f, "%3i ", w.costs[a][b]);
            }
        }
        fprintf(f, "\n;end;\nctype ustyp%i: %i ", t, first + 1);
        for (int c = first + 1; c < nc; ++c)
            if (type_of[c] == t) fprintf(f, "%i ", c + 1);
        fputs(";\n", f);
    }
    if (mark == 'R') {
        fprintf(f, "\nconstraints outout [ MONOPHYLY ] =\n(%i (", outgroup + 1);
        for (int x = 0; x < nt; ++x)
            if (x != outgroup) fprintf(f, "%i ", x + 1);
        fputs("))\n;\n", f);
    }
    return mark;
}

void write_trees_block(FILE* f, const export_options& o, char mark)
{
    fputs("\nbegin trees ; \n", f);
    // Taxa written by number in a file with no DATA block: the table of
    // numbers and names tells any reader which taxon is which.
    if (!nexus_names_as_rows && !usetaxnames) {
        fputs("translate\n", f);
        for (int t = 0; t < nt; ++t) fprintf(f, "  %i %s%s\n", t + 1, name_text(t).c_str(), t + 1 < nt ? "," : "");
        fputs(";\n", f);
    }
    if (txtdatin) {
        fprintf(f, "tree tagged_tree = [&%c] \n", mark);
        savetagtonexus(nt);
        fputs(";\n", f);
    }
    if (!o.tags)
        for (int i = 0; i < trees_in_mem; ++i) {
            fprintf(f, "tree vuk_%i = [&%c] \n", i + 1, mark);
            ttosav = gettre(i);
            savetreenexus(nt);
            fputs(";\n", f);
        }
    fputs("\nend ; ", f);
}

// Text after '+' goes to the file up to its first ';'; ".," stands for a ';'
// that does not end the text.
void append_text(FILE* f)
{
    fputc('\n', f);
    for (;;) {
        int c = gtch();
        if (c == '.') {
            int d = gtch();
            if (d == ',') {
                fputc(';', f);
                continue;
            }
            fputc('.', f);
            c = d;
        }
        fputc(c, f);
        if (c == ';') return;
    }
}

// Names that the file would hold twice are refused before it is opened. The
// DATA block writes its rows by nexus_row_name and the trees of the same file
// follow them; FASTA (active taxa), plain trees and NEXUS trees without a DATA
// block write the names whole. The readers of all these formats clean names
// as they read them. TPS names are checked by their writer.
void check_export_names(const export_options& o, bool data_block)
{
    auto whole = [](int t) { return std::string(taxname[t]); };
    if (o.tps || (o.plain && !usetaxnames)) return;
    if (o.fasta) refuse_repeated_names(names_written(whole, [](int t) { return taxact[t] != 0; }), true);
    else if (data_block) refuse_repeated_names(names_written([](int t) { return nexus_row_name(taxname[t]); }), true);
    else refuse_repeated_names(names_written(whole), true);
}

// The file was written under its temporary name temp: now it replaces name.
void close_written(FILE* f, const char* temp, const char* name)
{
    nexusfile = nullptr;
    if (!commit_temporary(f, temp, name)) errmsg("Error writing file", name);
}

}  // namespace

void exportcom()
{
    nex_tag_char = ' ';
    export_options o;
    o.read();
    if (o.tps && o.fasta) errmsg("Cannot save as both Fasta and TPS");
    if (o.tps && (o.steps || o.trees || o.dna || o.plain)) errmsg("Cannot save in TPS with costs or trees");
    if (o.tags && !txtdatin) errmsg("No tree-tags to save!");
    if (o.fasta && (o.steps || o.trees)) errmsg("Saving trees as FASTA doesn't allow saving trees/costs");
    if ((o.no_data || o.plain) && !trees_in_mem && !txtdatin) errmsg("No trees to save to NEXUS file!");
    if (!rdfilename()) errmsg("Must give name of file");
    std::string name = cmdname;
    bool data_block = !o.no_data && !o.plain && !o.tps;
    if (data_block) check_contents(o);
    if (o.tps) check_landmark_export();
    check_export_names(o, data_block);
    refuse_held(name.c_str());
    struct stat info;
    if (!stat(name.c_str(), &info)) {
        char text[400];
        snprintf(text, sizeof text, "File \"%s\" already exists.  It will be overwritten.", name.c_str());
        warnem(text);
    }
    std::string temp(name.size() + TEMP_SUFFIX, '\0');
    FILE* f = open_temporary(name.c_str(), "w", temp.data(), temp.size());
    if (!f) {
        char text[400];
        snprintf(text, sizeof text, "Can't open file \"%s\" for writing...", name.c_str());
        errmsg(text);
    }
    nexusfile = f;
    char mark = 'U';
    try {
        if (o.tps) {
            nexusfile = nullptr;
            export_landmarks(f);
        } else if (o.plain) {
            save_pure_newick(o.tags);
        } else if (o.fasta) {
            save_fasta_file(f, o.fasta);
        } else {
            fputs("#NEXUS\n", f);
            if (data_block) {
                write_data_block(f, o);
                if (o.steps) mark = write_user_types(f, o);
            }
            if (o.trees && (trees_in_mem || txtdatin)) {
                nexus_names_as_rows = data_block;
                write_trees_block(f, o, mark);
                nexus_names_as_rows = false;
            }
            if (peep() == '+') {
                gtnb();
                append_text(f);
            }
        }
    } catch (...) {
        discard_temporary(f, temp.c_str());
        nexusfile = nullptr;
        nexus_names_as_rows = false;
        throw;
    }
    if (o.tps || o.plain || o.fasta) {
        close_written(f, temp.c_str(), name.c_str());
        return;
    }
    close_written(f, temp.c_str(), name.c_str());
    tojoin("Saved ");
    if (data_block) tojoin("data ");
    if (o.trees) tojoin(data_block ? "and trees " : "trees ");
    tojoin("(Nexus format) to file ");
    tojoin(name.c_str());
    spewout();
}
