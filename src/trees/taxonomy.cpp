// The taxonomy carried in taxon names: building it when data are read,
// contracting it, listing and selecting its categories, matching a category
// on a tree, and the command "taxonomy" with its simpler options (on and off,
// drawing, listing, storing, contracting, labels on trees). The reports "&",
// "|", "!" and the shrinks and colours live in the taxonomy_*.cpp files.
#include "trees/taxonomy.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/loop.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The cast matters: tolower is undefined for negative values other than EOF, which a char above
// 127 can be where char is signed.
static int low(int c) { return tolower(static_cast<unsigned char>(c)); }

// --- names ---------------------------------------------------------------------------------

int lostrcmp(const char* a, const char* b)
{
    // An empty b counts as a mismatch, so a missing level cannot match. The test is one-sided:
    // lostrcmp("Felidae", "fel") gives 0, while lostrcmp("fel", "Felidae") gives 'i', the
    // character of b where the two part. An a shorter than b fails at its own terminating zero, so
    // nothing past it is read.
    if (!*b) return 1;
    for (int i = 0; b[i]; ++i)
        if (low(a[i]) != low(b[i])) return static_cast<unsigned char>(b[i]);
    return 0;
}

// Tries word at the start of each item in turn, stopping at the item's comma so that a match
// cannot run over into the next one. With names "Felidae,Canis", the word "can" fails on the first
// item, jumps past the comma and returns 0 on the second. An empty word matches at once.
int catnamediff(const char* word, const char* names)
{
    const char* item = names;
    for (;;) {
        int i = 0;
        while (word[i] && item[i] && item[i] != ',' && low(word[i]) == low(item[i])) ++i;
        if (!word[i]) return 0;
        const char* comma = strchr(item, ',');
        if (!comma) return 1;
        item = comma + 1;
    }
}

// 0 when text occurs in names, or when the part of text before one of its
// underscores occurs there at the end of an item (so "Fel_" matches only an
// item ending in "Fel"); a failed attempt resumes where it failed.
int catnamehas(const char* text, const char* names)
{
    // An empty text counts as found, so a caller that wants it to select nothing must test for it
    // first, as get_full_taxo_list does.
    if (!*text) return 0;
    const char* p = names;
    while (*p) {
        const char* q = p;
        const char* t = text;
        while (*t && *q && low(*t) == low(*q)) ++t, ++q;
        if (!*t) return 0;
        if (*t == '_' && (*q == ',' || !*q)) return 0;
        // When not even one character matched, q is still p, and the step of one keeps the loop
        // moving. With "Fel_" and "Felis,XFel" the first try stops at the "i" and goes on from
        // there; the later "Fel" ends at the end of names and gives 0.
        p = q == p ? p + 1 : q;
    }
    return 1;
}

int where_is_at(const char* name)
{
    const char* at = strchr(name, '@');
    // Without an '@' the result is the index of the terminating zero, so copy_next_level finds no
    // level there and the taxon simply has no categories.
    return at ? static_cast<int>(at - name) + 1 : static_cast<int>(strlen(name));
}

// buf must already hold a terminated string. The separator goes in only when buf has text, so a
// list does not begin with a comma, and sep may be null for plain joining. Both loops keep one
// byte free for the final zero.
void append_cut(char* buf, size_t size, const char* sep, const char* text)
{
    size_t len = strlen(buf);
    if (len && sep)
        for (const char* s = sep; *s && len + 1 < size; ++s) buf[len++] = *s;
    for (const char* s = text; *s && len + 1 < size; ++s) buf[len++] = *s;
    buf[len] = 0;
}

void taxo_print(const char* format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    joinem(text);
}

bool have_taxonomy() { return allow_taxonomy && taxonomy_tree; }

// --- building ------------------------------------------------------------------------------

// From taxon t's reading position in pos: the next level into buf (at most
// Namesize-1 characters) and the position after it, or 0 when none is left.
static int copy_next_level(char* buf, int t, const short* pos)
{
    // The caller's pos is left unchanged, so a level can be looked at, compared and then accepted
    // or not. Leading and doubled underscores are skipped and make no empty level. Zero can mean
    // "none" because a level that was read always ends at position 1 or later.
    const char* name = taxname[t];
    int p = pos[t];
    while (name[p] == '_') ++p;
    if (!name[p]) return 0;
    int n = 0;
    // The position moves on even after buf is full; otherwise the tail of an overlong level would
    // be read as the next level.
    while (name[p] && name[p] != '_') {
        if (n < Namesize - 1) buf[n++] = name[p];
        ++p;
    }
    buf[n] = 0;
    return p;
}

// Starts with every taxon directly under the root nt and moves groups that share their next level
// to new nodes below. For three taxa named A@X_Y, B@X_Y and C@X_Z (nt is 3), X is shared by all
// and names the root, Y becomes node 4 holding A and B, and Z is kept as C's own name. Taxa move
// and positions advance together, so a level is not used twice.
void set_taxonomy(int reuse)
{
    if (!allow_taxonomy) return;
    short* pos = issupp;                  // the collapse marks are not in use while names are read
    if (!reuse || !taxonomy_tree) {
        taxonomy_tree = data_array<short>(static_cast<uint64_t>(nodz));
        taxonomy_names = data_array<char*>(static_cast<uint64_t>(nodz));
        // One block holds the names of every node, Namesize bytes each, and taxonomy_names points
        // into it. The product is formed in 64 bits so that it cannot overflow an int.
        char* text = data_array<char>(static_cast<uint64_t>(nodz) * static_cast<uint64_t>(Namesize));
        for (int j = 0; j < nodz; ++j) taxonomy_names[j] = text + static_cast<uint64_t>(j) * Namesize;
        list_of_taxonomic_categs = data_array<short>(static_cast<uint64_t>(nodz));
        taxo_exlist = data_array<unsigned char>(static_cast<uint64_t>(nodz));
    }
    char* mark = losegis();
    char* level = lo_alloc<char>(static_cast<uint32_t>(Namesize));
    char* other = lo_alloc<char>(static_cast<uint32_t>(Namesize));
    short* moved = lo_alloc<short>(static_cast<uint32_t>(nt + 1));
    short* count = nodlist;
    short* tree = taxonomy_tree;
    size_t size = static_cast<size_t>(Namesize);
    for (int t = 0; t < nt; ++t) {
        pos[t] = static_cast<short>(where_is_at(taxname[t]));
        tree[t] = static_cast<short>(nt);
    }
    // With reuse the slots still hold the previous names. They must be emptied because names are
    // appended to terminals below, and a node's first character tells whether it is named yet.
    for (int j = 0; j < nodz; ++j) taxonomy_names[j][0] = 0;
    // count[P] is the number of taxa a node had when it was made and is not lowered when some move
    // to a subgroup. A level shared by the taxa still directly under P therefore becomes a new
    // node, unless none had left and all of them share it.
    count[nt] = static_cast<short>(nt);
    int next = nt + 1, pass = 0;
    bool superfluous = false, changed;
    do {
        ++pass;
        changed = false;
        char what[40];
        snprintf(what, sizeof what, "Tax-level %i", pass);
        for (int t = 0; t < nt; ++t) {
            int at = copy_next_level(level, t, pos);
            if (!at) continue;
            // Accepting the level moves t's position forward. Each turn that sets changed uses up
            // part of a name, which is why the outer loop must end.
            pos[t] = static_cast<short>(at);
            int saved_break = breakable;
            breakable = 0;
            dildit(t, nt, what);
            breakable = static_cast<decltype(breakable)>(saved_break);
            int P = tree[t], N = next, n = 1, nmoved = 0;
            for (int m = 0; m < nt; ++m) {
                // Just the taxa still directly under the same parent are compared, so equal level
                // names under different parents stay separate categories.
                if (m == t || tree[m] != P) continue;
                int mat = copy_next_level(other, m, pos);
                if (!mat || lostrcmp(level, other)) continue;
                // The move to N is provisional: N is not yet a node, and the branch for a level
                // shared by the whole parent puts these taxa back. Their positions stay advanced
                // in either case, because the level has been dealt with for them too.
                tree[m] = static_cast<short>(N);
                pos[m] = static_cast<short>(mat);
                moved[nmoved++] = static_cast<short>(m);
                ++n;
            }
            // A level held by one taxon makes no node. It is added to the terminal's own names, so
            // a taxon with several such levels ends with a list like "Felis,catus".
            if (n == 1) {
                append_cut(taxonomy_names[t], size, ",", level);
            } else if (n < count[P]) {
                snprintf(taxonomy_names[N], size, "%s", level);
                tree[N] = static_cast<short>(P);
                count[N] = static_cast<short>(n);
                tree[t] = static_cast<short>(N);
                ++next;
            } else {
                // Every taxon of P has this level, so a new node would repeat P. The name is
                // joined to P's list instead, and that is what the NOTE after the loop calls
                // superfluous; a first name on a nameless P is not.
                if (taxonomy_names[P][0]) {
                    if (warning)
                        myp("WARNING: taxonomic category \"%s\" is (for this matrix) identical to \"%s\"\n", level,
                            taxonomy_names[P]);
                    superfluous = true;
                    append_cut(taxonomy_names[P], size, ",", level);
                } else {
                    snprintf(taxonomy_names[P], size, "%s", level);
                }
                for (int k = 0; k < nmoved; ++k) tree[moved[k]] = static_cast<short>(P);
            }
            changed = true;
        }
        erdil();
    } while (changed);
    // The root has no parent, so its entry holds the first unused node number, which the other
    // functions take as the end of their loops. In the example with nt 3 and one new node it is 5,
    // and the message below reports 5 - 3 - 1 = 1 node.
    tree[nt] = static_cast<short>(next);
    loset(mark);
    reset_nodz_keep_ptrs(tree, taxonomy_names);
    num_of_taxonomic_categs = 0;
    if (superfluous)
        myp("NOTE: %sse \"taxonomy];\" to get rid of superfluous categories\n",
            warning ? "u" : "some taxonomic categories are superfluous!\nU");
    myp("Processed taxonomy contained in names, storing tree of %i nodes\n", tree[nt] - nt - 1);
}

// Keeps one name where a node has several. The root keeps its last, most specific name, and other
// nodes, terminals included, keep their first: a root "Animalia,Mammalia" becomes "Mammalia", but
// a node "Felidae,Felinae" becomes "Felidae". The root's shift uses memmove because source and
// target overlap.
void contract_taxonomy()
{
    int top = taxonomy_tree[nt], n = 0;
    for (int j = 0; j < top; ++j) {
        char* name = taxonomy_names[j];
        if (j == nt) {
            char* last = strrchr(name, ',');
            if (!last) continue;
            memmove(name, last + 1, strlen(last + 1) + 1);
            ++n;
        } else if (char* comma = strchr(name, ',')) {
            *comma = 0;
            ++n;
        }
    }
    myp("Contracted the categories for %i nodes\n", n);
}

// Walks lef and sis, so mksis must have been run on the taxonomy just before. Internal nodes are
// listed even when nameless, terminals only when they have a category name. The root comes first,
// which lets users of the list skip it by starting at 1.
static void recurse_taxonomy(int node, int* cursor)
{
    list_of_taxonomic_categs[(*cursor)++] = static_cast<short>(node);
    for (int d = lef[node]; d >= 0; d = sis[d]) {
        if (d >= nt) recurse_taxonomy(d, cursor);
        else if (taxonomy_names[d][0]) list_of_taxonomic_categs[(*cursor)++] = static_cast<short>(d);
    }
}

int make_taxo_list()
{
    mksis(taxonomy_tree);
    int n = 0;
    recurse_taxonomy(nt, &n);
    num_of_taxonomic_categs = n;
    return n;
}

// --- selections ----------------------------------------------------------------------------

static bool list_end(int c) { return c <= 0 || strchr("/;<=>[\\]}", c); }

// Marks are 1 for selected and 255 for deselected, so callers must compare with 1 and not test for
// non-zero. A sign holds for whatever follows it until the next sign, and later items override
// earlier ones. The result is a count for numbers but is set to 1 by a name, so use it as yes or
// no.
int get_list_of_categories(unsigned char* sel)
{
    int top = taxonomy_tree[nt];
    for (int j = 0; j < top; ++j) sel[j] = 0;
    unsigned char sign = 1;
    int result = 0;
    bool range_or_name = false;
    for (int c = peep(); !list_end(c); c = peep()) {
        if (c == '+' || c == '-') {
            gtnb();
            sign = c == '+' ? 1 : 255;
            continue;
        }
        if (isdigit(c) || c == '.') {
            int first = 0, last;
            if (c == '.') gtnb(), ungtch(); // a leading '.' starts at node 0
            else first = last = gtnu();
            last = first;
            range_or_name = false;
            // A number followed by '.' opens a range: "4.7" marks 4 to 7, ".5" marks 0 to 5, and
            // "4." followed by a blank or one of the listed marks runs to the last node, top - 1.
            if (gtch() == '.') {
                range_or_name = true;
                int d = gtch();
                ungtch();
                if (d <= ' ' || strchr("!&()*+-./;<=>@[]{|}", d)) last = top - 1;
                else last = gtnu();
            } else {
                ungtch();
            }
            chigra(&first, &last);
            if (first < 0 || first >= top) errmsg("No category number", intvert(first));
            if (last >= top) errmsg("No category number", intvert(last));
            for (int j = first; j <= last; ++j) {
                if (sign == 1 && sel[j] != 1) ++result;
                if (sign == 255 && sel[j]) --result;
                sel[j] = sign;
            }
            continue;
        }
        bool part = c == ':';
        if (part) gtnb();
        int len = getdastr();
        if (!len) errmsg("Expected a category name");
        bool found = false;
        for (int j = 0; j < top; ++j) {
            // An internal number without a parent is not part of the tree and is passed over. The
            // root passes the test because it is compared with j > nt.
            if (j > nt && !taxonomy_tree[j]) continue;
            const char* names = taxonomy_names[j];
            // After ':' the text may stand anywhere in the names; otherwise it must begin one of
            // the items. Every node that fits is marked, so "Fel" takes both Felidae and Felis.
            bool hit = part ? find_isinstring_all_low(names, cmdname) != 0 : names[0] && !catnamediff(cmdname, names);
            if (!hit) continue;
            sel[j] = sign;
            found = true;
        }
        if (!found) errmsg("No category named", cmdname);
        result = 1;
        range_or_name = true;
    }
    if (!result) result = range_or_name ? 1 : 0;
    return result;
}

bool taxo_selection_follows()
{
    int c = peep();
    return c == '/' || c == '\\' || c == '=';
}

bool read_level_and_size(int* level, int* size, int lo, int dflt)
{
    bool given = false;
    *level = dflt;
    *size = 0;
    if (isdigit(peep())) {
        *level = gtnu();
        given = true;
        if (*level < lo || *level > nt) myerr("Sub-division level must be 1-%i", nt);
    }
    if (peep() == '>') {
        gtnb();
        *size = gtnu();
        given = true;
        if (*size < 1 || *size > nt) myerr("Sub-division size must be 1-%i", nt);
    }
    return given;
}

static void select_down(unsigned char* sel, int node, int levels, int size)
{
    if (levels <= 0) return;
    for (int d = lef[node]; d >= 0; d = sis[d]) {
        // A nameless or too small child is dropped together with everything below it, since the
        // walk does not go into it. A child of exactly size taxa is kept.
        if (!taxonomy_names[d][0] || taxnum[d] < size) continue;
        sel[d] = 1;
        if (d >= nt) select_down(sel, d, levels - 1, size);
    }
}

static bool has_named_child(int node)
{
    for (int d = lef[node]; d >= 0; d = sis[d])
        if (taxonomy_names[d][0]) return true;
    return false;
}

static void subdivide(int node, int depth, int levels, int size, const std::function<void(int)>& take)
{
    // Terminals are tested first because lef is meant for internal nodes. A node that cannot be
    // divided is taken where it stands, even if the wanted depth has not been reached.
    if (node < nt || !has_named_child(node) || taxnum[node] <= size) {
        take(node);
        return;
    }
    for (int d = lef[node]; d >= 0; d = sis[d]) {
        if (depth + 1 >= levels) take(d);
        else if (d >= nt) subdivide(d, depth + 1, levels, size, take);
    }
}

void subdivide_taxonomy(int node, int levels, int size, const std::function<void(int)>& take)
{
    subdivide(node, 0, levels, size, take);
}

void get_full_taxo_list(unsigned char* sel)
{
    int top = taxonomy_tree[nt];
    // select_down and subdivide_taxonomy read lef, sis and taxnum, so these must describe the
    // taxonomy before a selection is read. Successive selections add up, because sel is only ever
    // set to 1 after the clearing below.
    mksis(taxonomy_tree);
    nodsizes(taxonomy_tree, taxnum);
    for (int j = 0; j < top; ++j) sel[j] = 0;
    char* mark = losegis();
    unsigned char* listed = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    while (taxo_selection_follows()) {
        int c = gtnb();
        if (c == '=') {
            rdfilename();
            if (!cmdname[0]) continue;
            for (int j = 0; j < top; ++j)
                if (taxonomy_names[j][0] && !catnamehas(cmdname, taxonomy_names[j]))
                    sel[j] = 1;
            continue;
        }
        int levels, size;
        // Without a level, "/" takes the category itself and nothing below it (0 levels), while
        // "\" replaces it by its children (1 level). The level and size must be read before the
        // category list, whose numbers would otherwise take them in.
        read_level_and_size(&levels, &size, c == '/' ? 0 : 1, c == '/' ? 0 : 1);
        get_list_of_categories(listed);
        for (int j = nt; j < top; ++j) {
            if (listed[j] != 1) continue;
            if (c == '/') {
                sel[j] = 1;
                select_down(sel, j, levels, size);
            } else {
                subdivide_taxonomy(j, levels, size, [&](int v) {
                    // Nameless terminals are left out, while internal nodes are kept even when
                    // nameless.
                    if (v >= nt || taxonomy_names[v][0]) sel[v] = 1;
                });
            }
        }
    }
    loset(mark);
}

// --- matching a category on a tree ---------------------------------------------------------

namespace {
struct match_state {
    int included = 0;                     // taxa in both trees
    int internals = 0;                    // internal nodes of the compared tree listed in nodlist
};
}  // namespace

#define TAXONOMY_FILE_STATE(X, A) X(state, match_state, similar, {})
VUK_FILE_STATE(TAXONOMY_FILE_STATE)

static bool below(const short* tree, int x, int node)
{
    if (node == nt) return true;
    // tree[nt] holds a node count and not a parent, so the climb must stop at the root. Zero ends
    // it too, for something that is not in the tree. x itself is not compared, so apart from the
    // root case a node is not below itself.
    for (int v = tree[x]; v; v = tree[v]) {
        if (v == node) return true;
        if (v == nt) break;
    }
    return false;
}

int category_taxa_in(const short* ref, int node, const short* tree, unsigned char* mark)
{
    int n = 0;
    for (int t = 0; t < nt; ++t) {
        mark[t] = 0;
        // A zero parent means the taxon is absent from that tree. A taxon must be in both trees to
        // be counted.
        if (!ref[t] || !tree[t] || !below(ref, t, node)) continue;
        mark[t] = 1;
        ++n;
    }
    return n;
}

// Counts, for each node of tree, its taxa and those belonging to the category, then scores the
// nodes within the limits. With first 0 it relies on similar, taxo_exlist, nodlist and waglist
// still being as the last call left them. When 0 is returned, taxtotal, taxadded and taxsubtr keep
// older values, so read them only after a match.
int find_similar_group(const short* ref, int node, const short* tree, int first)
{
    short* size = waglist;                // taxa below each node of tree
    short* members = htulist;             // members of the group below each node of tree
    if (first) {
        similar.included = 0;
        for (int t = 0; t < nt; ++t) {
            taxo_exlist[t] = !ref[t] || !tree[t];
            similar.included += !taxo_exlist[t];
        }
        similar.internals = mkoptlist(nodlist, tree);
        int top = tree[nt];
        for (int v = nt; v < top; ++v) size[v] = 0;
        for (int t = 0; t < nt; ++t)
            if (!taxo_exlist[t]) ++size[tree[t]];
        // Going backwards through nodlist completes a node's total before it is added to its
        // parent. This needs ancestors listed before descendants and the root at index 0, which is
        // left out as it has no parent.
        for (int i = similar.internals - 1; i > 0; --i) size[tree[nodlist[i]]] += size[nodlist[i]];
    }
    int top = tree[nt];
    for (int v = nt; v < top; ++v) members[v] = 0;
    int t = 0;
    for (int x = 0; x < nt; ++x) {
        if (taxo_exlist[x] || !below(ref, x, node)) continue;
        ++t;
        ++members[tree[x]];
    }
    for (int i = similar.internals - 1; i > 0; --i) members[tree[nodlist[i]]] += members[nodlist[i]];
    int all = similar.included;
    // Limits on misplaced taxa, cut to whole numbers: e from the size of the group, b from the
    // number of taxa outside it. With maxgpprop 0.5, 20 taxa in all and 5 in the group, e is 2 and
    // b is 7, and both added and subtracted taxa must stay within both.
    int e = static_cast<int>(maxgpprop * t);
    int b = static_cast<int>(maxgpprop * (all - t));
    double best = 0;
    int found = 0;
    for (int v = nt + 1; v < top; ++v) {
        if (!tree[v]) continue;
        int h = size[v], a = members[v];
        // These two tests only save work. Added taxa number at least h - t and subtracted ones at
        // least t - h, so the full test below would reject the same nodes.
        if (h > t && h - t > b) continue;
        if (h < t && t - h > e) continue;
        int sub = t - a, add = h - a;
        if (a <= 0 || sub > e || sub > b || add > e || add > b) continue;
        // core is the smaller of the taxa in both groups and the taxa in neither. With all 20, t
        // 5, h 6 and a 4, these are 4 and 13, so core is 4; add is 2 and sub is 1, and if both
        // weights were 1 the score would be 4/7.
        int core = a < all - h - t + a ? a : all - h - t + a;
        double score = core / static_cast<double>(core + wtoutside * add + wtinside * sub);
        // A tie keeps the node met first, which has the lower number.
        if (score > best) {
            best = score;
            found = v;
            taxadded = add;
            taxsubtr = sub;
            taxtotal = t;
        }
        if (best >= 1.0) break;
    }
    return found;
}

// --- the simple options of "taxonomy" ------------------------------------------------------

static void draw_taxonomy()
{
    tplotmem();
    int top = taxonomy_tree[nt];
    size_t size = 2 * static_cast<size_t>(Namesize);
    for (int j = 0; j < top; ++j) snprintf(nodmsg[j], size, "%s", taxonomy_names[j]);
    snprintf(treetitle, sizeof treetitle, "Taxonomy tree");
    drawtree(taxonomy_tree, nt);
}

static void store_taxonomy()
{
    // Tries to make room for one more tree and then tests again, since the enlargement may not
    // have succeeded.
    if (trees_in_mem >= maxtrees) reset_maxtrees(trees_in_mem + 1, 0);
    if (trees_in_mem >= maxtrees) errmsg("Sorry, not enough RAM to store more trees");
    int slot = trees_in_mem;
    memcpy(mem_tree[slot], taxonomy_tree, sizeof(short) * static_cast<size_t>(nodz));
    trinc("Taxonomy_Tree", 0);
    recalctree = 1;
    myp("Storing taxonomy as a RAM tree (tree %i)\n", slot);
}

static void printout_taxonomic_names(int node, int depth)
{
    if (taxonomy_names[node][0]) {
        // Indentation follows depth in the tree, so a nameless node prints nothing but its
        // children are still set one step further in.
        spewspx(3 * depth);
        myp("%s (%i)\n", taxonomy_names[node], taxnum[node]);
    }
    for (int d = lef[node]; d >= 0; d = sis[d]) {
        if (d >= nt) {
            printout_taxonomic_names(d, depth + 1);
        } else if (taxonomy_names[d][0]) {
            spewspx(3 * (depth + 1));
            myp("%s (1)\n", taxonomy_names[d]);
        }
    }
}

static void display_taxo_list()
{
    mksis(taxonomy_tree);
    nodsizes(taxonomy_tree, taxnum);
    if (taxonomy_names[nt][0]) myp("\nFull taxonomy of %s:\n\n", taxonomy_names[nt]);
    else myp("\nFull taxonomy:\n\n");
    printout_taxonomic_names(nt, 0);
    newln();
}

// The label of a category matched on a node: form 0 "%s(%i+%i-%i)", 1 the
// names with only the non-zero counts, 2 the names only.
static void category_label(char* out, size_t size, int cat, int form)
{
    const char* names = taxonomy_names[cat];
    if (form == 0) snprintf(out, size, "%s(%i+%i-%i)", names, taxtotal, taxadded, taxsubtr);
    else if (form == 2) snprintf(out, size, "%s", names);
    else {
        snprintf(out, size, "%s", names);
        char num[24];
        if (taxadded) {
            snprintf(num, sizeof num, "+%i", taxadded);
            append_cut(out, size, nullptr, num);
        }
        if (taxsubtr) {
            snprintf(num, sizeof num, "-%i", taxsubtr);
            append_cut(out, size, nullptr, num);
        }
    }
}

static void display_taxonomy_on_trees()
{
    int form = 0;
    if (peep() == '*') {
        gtnb();
        form = 1;
    } else if (peep() == '-') {
        gtnb();
        form = 2;
    }
    char* mark = losegis();
    signed char* trees = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    bool named = read_scope(trees, 0, trees_in_mem, "tree", nullptr) != 0;
    if (!named)
        for (int k = 0; k < trees_in_mem; ++k) trees[k] = 1;
    int top = taxonomy_tree[nt];
    unsigned char* sel = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    if (taxo_selection_follows()) get_full_taxo_list(sel);
    else
        for (int j = 0; j < top; ++j) sel[j] = 1;
    refuse_words_left();
    // The taxonomy's nodes need a list of their own, because find_similar_group fills the shared
    // nodlist with the nodes of the compared tree.
    short* order = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int norder = mkoptlist(order, taxonomy_tree);
    size_t msgsize = 2 * static_cast<size_t>(Namesize);
    char* label = lo_alloc<char>(static_cast<uint32_t>(msgsize));
    int categories = top - nt - 1;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (trees[k] <= 0) continue;
        const short* tree = mem_tree[k];
        tplotmem();
        int recovered = 0, firstcall = 1;
        char what[40];
        snprintf(what, sizeof what, "Tree %i", k);
        for (int i = 1; i < norder; ++i) {
            int cat = order[i];
            dildit(i, norder, what);
            if (sel[cat] != 1) continue;
            int v = find_similar_group(taxonomy_tree, cat, tree, firstcall);
            // The tallies for this tree are now in place and serve its remaining categories. The
            // flag is cleared only after a real call, so skipped categories at the start do no
            // harm.
            firstcall = 0;
            if (!v) continue;
            category_label(label, msgsize, cat, form);
            // Several categories can match the same node; their labels are then joined by commas.
            append_cut(nodmsg[v], msgsize, ",", label);
            ++recovered;
        }
        erdil();
        for (int t = 0; t < nt; ++t)
            if (sel[t] == 1 && tree[t] && taxonomy_names[t][0]) append_cut(nodmsg[t], msgsize, ",", taxonomy_names[t]);
        snprintf(treetitle, sizeof treetitle, "Taxonomy on tree %i (with %i of %i groups recovered)", k, recovered,
                 categories);
        drawtree(tree, nt);
        newln();
    }
    loset(mark);
}

void taxonomycom()
{
    int c = gtnb();
    if (c == '=' || c == '-') {
        int want = c == '=';
        // The taxonomy is built while data are read, so the setting cannot change once data are
        // in. Asking for the setting already in force is accepted.
        if (datatag && want != allow_taxonomy) errmsg("Handling of taxonomy must be changed before reading data");
        refuse_words_left();
        allow_taxonomy = want;
        return;
    }
    needs_data("taxonomy");
    if (!have_taxonomy()) errmsg("To process taxonomy, you must read the data with \"taxonomy;\"");
    wipetag(&schtag);
    wipetag(&opttag);
    if (strchr("*&|!<:", c)) notreeerror();
    switch (c) {
    case ';':
        // The ';' goes back to the input so that it can still end the command.
        ungtch();
        draw_taxonomy();
        break;
    case '/':
        display_taxo_list();
        break;
    case '+':
        // Leftover words are refused before anything is stored, so a mistyped command does not
        // change the trees in memory.
        refuse_words_left();
        store_taxonomy();
        break;
    case ']':
        refuse_words_left();
        contract_taxonomy();
        break;
    case '*':
        display_taxonomy_on_trees();
        break;
    case '&':
    case '|':
        show_specific_groups(c);
        break;
    case '!':
        describe_taxonomy();
        break;
    case '<':
        create_taxonomic_shrinks();
        break;
    case ':':
        color_taxonomic_groups();
        break;
    default:
        myerr("Unrecognized option for \"taxonomy\": %c", c);
    }
}

#undef TAXONOMY_FILE_STATE
