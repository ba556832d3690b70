// Newick tree text. "procedure [" reads a file of trees into the tree buffer;
// the TREES blocks of NEXUS files (read here, with their translation tables)
// read each description with the same reader. Labels after
// taxa and closing parentheses (branch lengths, supports, names, bracketed
// comments) become the tags of the tag tree. The writers give the trees of
// "export" as numbers or names, with or without their tags.
#include "trees/newick.h"
#include "data/data.h"
#include "data/nexus.h"
#include "trees/export.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

const char* skip_path_in(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The name of a file without its directory and a three-letter extension.
std::string wipepath(const char* name)
{
    std::string s = skip_path_in(name);
    if (s.size() >= 5 && s[s.size() - 4] == '.') s.resize(s.size() - 4);
    return s;
}

// --- taxon names -----------------------------------------------------------------------------

// While trees are read, taxon names are looked up through a hash table in the
// arena (trees of other programs name their taxa, often by the thousand).
#define NEWICK_FILE_STATE(X, A) \
    X(state, int*, name_index, nullptr) \
    X(state, uint32_t, name_index_mask, 0)
VUK_FILE_STATE(NEWICK_FILE_STATE)

static uint32_t name_hash(const char* s)
{
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

taxon_name_index::taxon_name_index()
{
    uint32_t size = 16;
    while (size < 2u * static_cast<uint32_t>(nt)) size *= 2;
    name_index = lo_alloc<int>(size);
    name_index_mask = size - 1;
    for (uint32_t i = 0; i < size; ++i) name_index[i] = -1;
    for (int t = nt - 1; t >= 0; --t) {
        uint32_t i = name_hash(taxname[t]) & name_index_mask;
        while (name_index[i] >= 0 && strcmp(taxname[name_index[i]], taxname[t])) i = (i + 1) & name_index_mask;
        name_index[i] = t;                 // the first of equal names wins
    }
}

taxon_name_index::~taxon_name_index() { name_index = nullptr; }

int find_taxon_named(const char* name)
{
    if (!name_index) {
        for (int t = 0; t < nt; ++t)
            if (!strcmp(taxname[t], name)) return t;
        return -1;
    }
    for (uint32_t i = name_hash(name) & name_index_mask; name_index[i] >= 0; i = (i + 1) & name_index_mask)
        if (!strcmp(taxname[name_index[i]], name)) return name_index[i];
    return -1;
}

// A name runs up to a blank or the punctuation of tree text, or is a text in
// single quotes ('' for a quote). Either is cleaned by the rule of the matrix
// rows and translation tables, so that a name finds the taxon that the same
// text in a row of the matrix made.
static bool name_char(int c) { return c > ' ' && !strchr("(),:;[]", c); }

int newick_rdtax()
{
    ungtch();
    char name[2048];
    int n = 0, c = gtch();
    if (c == '\'') {
        n = read_quoted_name(name, static_cast<int>(sizeof name));
    } else {
        for (; name_char(c); c = gtch())
            if (n < static_cast<int>(sizeof name) - 1) name[n++] = static_cast<char>(c);
        ungtch();
        name[n] = 0;
    }
    if (!n) errmsg("Expected taxon name");
    bool quiet_long = true, quiet_symbol = true;
    clean_taxon_name(name, quiet_long, quiet_symbol, nullptr);
    int t = find_taxon_named(name);
    if (t < 0) errmsg("Unidentified taxon name:", name);
    return t;
}

// --- one tree ------------------------------------------------------------------------------

namespace {

// One description being read into the next free slot; its labels wait in
// scratch texts and reach the tag store only once the tree is accepted.
struct tree_text_reader {
    bool nexus;                            // the rules of NEXUS TREES blocks
    short* tree = nullptr;
    char** label = nullptr;                // per node its label, or null
    int labels = 0;

    bool ends_label(int c, bool bracketed) const
    {
        if (c == ';') return true;
        if (bracketed) return false;
        return c <= ' ' || c == '(' || c == ')' || c == ',';
    }

    // The label after node u, if one follows.
    void read_label(int u)
    {
        int c0 = peep();
        if (c0 == '(' || c0 == ')' || c0 == ',' || c0 == ';') return;
        if (c0 == ':') gtnb();
        bool bracketed = !nexus && c0 == '[';
        ++labels;
        int room = maxtxtsz - 1;
        char* text = lo_alloc<char>(static_cast<uint32_t>(maxtxtsz));
        int n = 0;
        if (!bracketed && peep() == '\'') {
            gtnb();
            std::string quoted = read_quoted_tag(room);
            memcpy(text, quoted.c_str(), quoted.size() + 1);
            label[u] = text;
            return;
        }
        if (peep() == '.') text[n++] = '0';
        for (;;) {
            int c = gtch();
            if (bracketed && c == ']') break;
            if (ends_label(c, bracketed)) {
                ungtch();
                break;
            }
            // A label too long for a tag is cut; the rest of it is passed over.
            if (n < room) text[n++] = static_cast<char>(c);
        }
        text[n] = 0;
        label[u] = text;
    }

    [[noreturn]] static void unbalanced() { errmsg("Sorry, couldn't read tree (unbalanced parents.)"); }

    int taxon_number()
    {
        ungtch();
        int k = gtnu();
        if (k < 1 || k > nt) myerr("No taxon %i", k);
        return transtable[k];
    }

    void place(int t, int current)
    {
        read_label(t);
        if (tree[t]) errmsg("Taxon", taxname[t], "repeated");
        tree[t] = static_cast<short>(current);
        gotc(',');
    }

    void read()
    {
        if (trees_in_mem >= maxtrees) errmsg("No space to store new trees");
        tree = mem_tree[trees_in_mem];
        for (int j = 0; j < nodz; ++j) tree[j] = 0;
        label = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
        int current = nt - 1, highest = nt - 1, depth = 0;
        int c = gtnb();
        if (c != '(') errmsg("Sorry, couldn't read tree (a tree description must begin with '(')");
        for (;; c = gtnb()) {
            // Once the outermost parenthesis has closed only the ';' may follow:
            // anything more would hang from node nt-1, a taxon.
            if (!depth && highest >= nt && c != ';' && c != ')') unbalanced();
            if (c == '(') {
                if (highest >= root) unbalanced();
                ++highest;
                tree[highest] = static_cast<short>(current);
                current = highest;
                --depth;
            } else if (c == ')') {
                if (depth >= 0) errmsg("Too many trailing parentheses in tread");
                read_label(current);
                current = tree[current];
                ++depth;
                gotc(',');
            } else if (c == ';') {
                break;
            } else if (isdigit(c)) {
                place(taxon_number(), current);
            } else {
                place(newick_rdtax(), current);
            }
        }
        if (depth > 0) errmsg("Too many trailing parentheses in tread");
        if (depth < 0) unbalanced();
        if (send_to_base) {
            bool absent = false;
            for (int t = 0; t < nt; ++t)
                if (!tree[t]) absent = true;
            if (absent && highest < root) hang_absent_at_base(tree, ++highest);
        }
        tree[nt] = static_cast<short>(highest + 1);
        char* mark = losegis();
        int* count = zlo_alloc<int>(static_cast<uint32_t>(nodz));
        for (int j = 0; j <= highest; ++j)
            if (j != nt && (j >= nt || tree[j])) ++count[tree[j]];
        for (int v = nt; v <= highest; ++v)
            if (count[v] < 2) unbalanced();
        loset(mark);
        if (!labels) {
            reset_nodz(tree, nullptr);
        } else {
            char** texts = lo_alloc<char*>(static_cast<uint32_t>(nodz));
            for (int j = 0; j < nodz; ++j) texts[j] = label[j] ? label[j] : const_cast<char*>("");
            reset_nodz_keep_ptrs(tree, texts);
            become_tag_tree(texts);
        }
        clear_tree_groups(trees_in_mem);
        ++trees_in_mem;
    }

    void become_tag_tree(char** texts) const
    {
        snprintf(globaltitle, 512, "Tree-tags from %s", skip_path_in(giveme_curproc_name()));
        for (int j = 0; j < nodz; ++j) snprintf(txtrmsg[j], static_cast<size_t>(maxtxtsz), "%s", texts[j]);
        memcpy(txtr, tree, sizeof(short) * static_cast<size_t>(nodz));
        nodsizes(tree, txtrsz);
        for (int j = 0; j < nodz; ++j) lastax[j] = static_cast<short>(j < nt ? j : -1);
        for (int t = nt - 1; t >= 0; --t) {
            if (!tree[t]) continue;
            for (int v = tree[t];; v = tree[v]) {
                lastax[v] = static_cast<short>(t);
                if (v == nt) break;
            }
        }
        txtdatin = 1;
    }
};

}  // namespace

static int read_one_tree(bool nexus)
{
    char* mark = losegis();
    tree_text_reader reader{nexus};
    reader.read();
    loset(mark);
    return reader.labels;
}

void newick_single_tree() { newick_read_tags += read_one_tree(false); }

void nexus_tree_text() { read_one_tree(true); }

// The end of the file's text has been reached: reading on would close the
// record and continue in the input below it.
static bool file_used_up() { return end_of_file() && !*input_at; }

void read_newick_trees()
{
    int first = trees_in_mem;
    newproc();
    std::string group = wipepath(giveme_curproc_name());
    // quoted names are the file's own text, as in a NEXUS file: the
    // scripting language substitutes nothing in them
    keep_setting<int> plain(ignore_quotes, 1);
    ignore_eof_msg = 1;
    newick_read_tags = 0;
    char* mark = losegis();
    transtable = lo_alloc<int>(static_cast<uint32_t>(nt) + 1);
    for (int k = 1; k <= nt; ++k) transtable[k] = k - 1;
    taxon_name_index names;
    try {
        for (;;) {
            newick_single_tree();
            dildit(trees_in_mem - first, 0, "Reading");
            // The next tree may follow its ';' directly, on the same line.
            if (file_used_up()) break;
            peep();
            if (end_of_file()) break;
        }
    } catch (...) {
        transtable = nullptr;
        ignore_eof_msg = 0;
        throw;
    }
    erdil();
    closeproc();
    transtable = nullptr;
    loset(mark);
    assigntgroups(group.c_str(), first, trees_in_mem);
    recalctree = 1;
    int count = trees_in_mem - first;
    char text[200];
    if (count > 1)
        snprintf(text, sizeof text, "Read %i trees from Newick tree-file (trees %i-%i)", count, first, trees_in_mem - 1);
    else
        snprintf(text, sizeof text, "Read %i tree from Newick tree-file (tree %i)", count, first);
    tojoin(text);
    if (newick_read_tags) tojoin(" (stored tree-tags as well)");
    spewout();
    ignore_eof_msg = 0;
}

// --- writing -------------------------------------------------------------------------------

// A taxon's name as the tree text gives it: as the DATA block of the same file
// wrote it, when there is one, so that the trees name the taxa of that block.
std::string name_text(int t)
{
    std::string name = nexus_names_as_rows ? nexus_row_name(taxname[t]) : std::string(taxname[t]);
    return tree_name_text(name.c_str(), name.size());
}

namespace {

// Descendants of every node in increasing node number, for the writers.
struct child_lists {
    short* first;
    short* next;

    explicit child_lists(const short* tree)
    {
        first = lo_alloc<short>(static_cast<uint32_t>(nodz));
        next = lo_alloc<short>(static_cast<uint32_t>(nodz));
        for (int j = 0; j < nodz; ++j) first[j] = next[j] = -1;
        int top = tree[nt];
        for (int j = top - 1; j >= 0; --j) {
            if (j == nt || (j < nt && !tree[j])) continue;
            next[j] = first[tree[j]];
            first[tree[j]] = static_cast<short>(j);
        }
    }
};

void write_tree(const child_lists& kids, int node)
{
    fputc('(', nexusfile);
    for (int d = kids.first[node]; d >= 0; d = kids.next[d]) {
        if (d != kids.first[node]) fputc(',', nexusfile);
        if (d >= nt) write_tree(kids, d);
        else if (usetaxnames) fprintf(nexusfile, "%s ", name_text(d).c_str());
        else fprintf(nexusfile, "%i", d + 1);
    }
    fputc(')', nexusfile);
}

// A tag as a label: quoted when a blank or a character of tree text in it
// would end it, or its first character would be read otherwise (a comment,
// the ':' before a label, a '.' that reads as "0.").
std::string label_text(int node) { return tag_text(txtrmsg[node], "(),;", "[:."); }

void write_tag_tree(const child_lists& kids, int node)
{
    fputc('(', nexusfile);
    for (int d = kids.first[node]; d >= 0; d = kids.next[d]) {
        if (d != kids.first[node]) fputc(',', nexusfile);
        if (d >= nt) {
            write_tag_tree(kids, d);
            continue;
        }
        if (usetaxnames) fputs(name_text(d).c_str(), nexusfile);
        else fprintf(nexusfile, "%i", d + 1);
        if (nex_tag_char == ':') fprintf(nexusfile, ":%s", label_text(d).c_str());
    }
    fputc(')', nexusfile);
    if (nex_tag_char == ':') {
        if (node != nt) fprintf(nexusfile, ":%s", label_text(node).c_str());
    } else {
        fputs(label_text(node).c_str(), nexusfile);
    }
}

}  // namespace

void savetreenexus(int node)
{
    char* mark = losegis();
    child_lists kids(ttosav);
    write_tree(kids, node);
    loset(mark);
}

void savetagtonexus(int node)
{
    char* mark = losegis();
    child_lists kids(txtr);
    write_tag_tree(kids, node);
    loset(mark);
}

void save_pure_newick(int tags)
{
    if (tags) {
        savetagtonexus(nt);
        fputs(";\n", nexusfile);
        return;
    }
    for (int i = 0; i < trees_in_mem; ++i) {
        ttosav = gettre(i);
        savetreenexus(nt);
        fputs(";\n", nexusfile);
    }
}

// --- the TREES block -----------------------------------------------------------------------

static void read_transtable()
{
    while (nexus_peep() != ';') {
        int k = gtnu();
        char text[200];
        if (k < 0) nexerr("expected taxon number in translation table");
        if (k < 1 || k > nt) {
            snprintf(text, sizeof text, "no taxon number %i", k);
            nexerr(text);
        }
        // a name in quotes ('' for a quote) may hold any character
        if (nexus_peep() == '\'') {
            nexus_gtnb();
            if (!read_quoted_name(cmdname, static_cast<int>(sizeof cmdname))) nexerr("expected taxon name in translation table");
        } else {
            if (!rdfilename()) nexerr("expected taxon name in translation table");
            char* comma = strchr(cmdname, ',');
            if (comma) *comma = 0;
        }
        // Names of other programs' tables follow the rule of the matrix rows.
        bool quiet_long = true, quiet_symbol = true;
        clean_taxon_name(cmdname, quiet_long, quiet_symbol, nullptr);
        int t = find_taxon_named(cmdname);
        if (t < 0) {
            std::string name = cmdname;
            if (name.size() > 100) name.resize(100);
            snprintf(text, sizeof text, "unrecognized name in translation table (%s)", name.c_str());
            nexerr(text);
        }
        transtable[k] = t;
        if (nexus_peep() == ',') nexus_gtnb();
    }
    nexus_gtnb();
}

static void read_single_tree()
{
    if (trees_in_mem >= maxtrees) errmsg("No space to store new trees");
    nexus_peep();
    rdfilename();
    geteq("tree name");
    nexus_peep();
    nexus_tree_text();
}

void read_nexus_trees()
{
    nexus_peep();
    nodaterror("reading trees");
    int first = trees_in_mem;
    char* mark = losegis();
    transtable = lo_alloc<int>(static_cast<uint32_t>(nt) + 1);
    for (int k = 1; k <= nt; ++k) transtable[k] = k - 1;
    ignore_quotes = 1;
    taxon_name_index names;
    try {
        std::string word = "trees";
        while (*word.c_str() && namediff(word.c_str(), "endblock")) {
            while (!nexus_ended() && nexus_peep() == ';') nexus_gtnb();
            nexus_word();
            word = cmdname;
            if (word == "translate") read_transtable();
            else if (word == "tree") read_single_tree();
            else if (!word.empty()) gott(';');
            nexus_peep();
        }
    } catch (...) {
        transtable = nullptr;
        throw;
    }
    ignore_quotes = 0;
    myp("Read %i trees (%i-%i) from NEXUS file\n", trees_in_mem - first, first, trees_in_mem - 1);
    assigntgroups(wipepath(giveme_curproc_name()).c_str(), first, trees_in_mem);
    recalctree = 1;
    transtable = nullptr;
    loset(mark);
}

#undef NEWICK_FILE_STATE
