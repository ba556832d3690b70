// "tread": trees typed or read from tree files, each built in a working array
// from its parenthetical text, repaired when its parentheses are excessive,
// renumbered canonically and filed in the buffer and its tree group. Tags read
// with a tree become or extend the tag store (trees/tags.h). Taxon references
// are read by the scope reader (rdtax).
#include "trees/treeread.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>
#include <string>
#include <vector>

#define TREEREAD_FILE_STATE(X, A) \
    X(state, bool, last_tree_closed, false)                  /* the last tree read closed its root parenthesis */ \
    X(data, char**, tmptreetags, nullptr)                    /* copies of the old tags while appending to them */
VUK_FILE_STATE(TREEREAD_FILE_STATE)

namespace {
// Quoted text stays unexpanded while the options and title are read.
struct quotes_guard {
    quotes_guard() { ignore_quotes = 1; }
    ~quotes_guard() { ignore_quotes = 0; }
    void end() { ignore_quotes = 0; }
};

// One tree being read: ancestors of up to 3*nodz nodes, and the tag of each.
struct working_tree {
    int* anc;
    char** tag;
    int limit;                            // node numbers stay below this
    int highest;                          // highest node number handed out
    bool tags;                            // some tag was read
    bool warned;                          // the excess-parentheses warning was given
};
}  // namespace

static const char* file_part(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// --- tree groups ---------------------------------------------------------------------------------

int read_tree_group_option()
{
    int group = -1;
    bool replace = false;
    int c = peep();
    if (c == '=' || c == '>') {
        gtnb();
        group = gtnu();
        replace = c == '=';
        if (group < 0 || group >= num_treegroups) myerr("Can store trees only as groups 0-%i", num_treegroups - 1);
    } else if (autotreegroups) {
        group = nextautotreegroup;
        replace = true;
        nextautotreegroup = group + 1 >= num_treegroups ? 0 : group + 1;
    }
    if (replace)
        for (int t = 0; t < trees_in_mem; ++t) treegroup_of(t)[group / 32] &= ~(1u << (group % 32));
    return group;
}

void name_tree_group(int group, const char* name)
{
    snprintf(treegroupname_of(group), static_cast<size_t>(TREEGROUP_NAMESIZE < Namesize ? TREEGROUP_NAMESIZE : Namesize),
             "%s", name);
}

void define_tree_group(int group)
{
    if (group >= 0) treegroupdef[group / 32] |= 1u << (group % 32);
}

// --- tags ------------------------------------------------------------------------------------------

void hideoldtags()
{
    tmptreetags = lo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int j = 0; j < nodz; ++j) {
        tmptreetags[j] = lo_alloc<char>(static_cast<uint32_t>(strlen(txtrmsg[j]) + 1));
        strcpy(tmptreetags[j], txtrmsg[j]);
    }
}

[[noreturn]] static void tags_too_long() { errmsg("Sorry, concatenated tags are too long (change max. with \"taxname+\")"); }

// Old text, separator, new text into tag j.
static void join_tag(int j, const char* old, const char* fresh)
{
    size_t len = strlen(old) + (cattagseparator ? 1 : 0) + strlen(fresh);
    if (len >= static_cast<size_t>(maxtxtsz - 1)) tags_too_long();
    char* out = txtrmsg[j];
    strcpy(out, old);
    if (cattagseparator) {
        size_t n = strlen(out);
        out[n] = static_cast<char>(cattagseparator);
        out[n + 1] = 0;
    }
    strcat(out, fresh);
}

// Per node of a tree, a hash of its present taxa that are not excluded (equal
// sets give equal hashes) and the number of those taxa.
static void clade_hashes(const short* tree, const char* excluded, uint64_t* hash, int* size)
{
    int top = tree[nt];
    for (int j = 0; j < top; ++j) {
        hash[j] = 0;
        size[j] = 0;
    }
    for (int t = 0; t < nt; ++t) {
        if (!tree[t] || (excluded && excluded[t])) continue;
        uint64_t h = (static_cast<uint64_t>(t) + 1) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        hash[t] = h;
        size[t] = 1;
        for (int v = tree[t];; v = tree[v]) {
            hash[v] += h;
            ++size[v];
            if (v == nt) break;
        }
    }
}

void cattags_from(const short* tree, char** texts)
{
    char* mark = losegis();
    char* excluded = static_cast<char*>(zloram(static_cast<uint32_t>(nt)));
    if (ignore_unshared_taxa)
        for (int t = 0; t < nt; ++t) excluded[t] = !tree[t] || !txtr[t];
    uint64_t* ha = lo_alloc<uint64_t>(static_cast<uint32_t>(nodz));
    uint64_t* hb = lo_alloc<uint64_t>(static_cast<uint32_t>(nodz));
    int* sa = lo_alloc<int>(static_cast<uint32_t>(nodz));
    int* sb = lo_alloc<int>(static_cast<uint32_t>(nodz));
    clade_hashes(txtr, excluded, ha, sa);
    clade_hashes(tree, excluded, hb, sb);
    int ttop = txtr[nt], top = tree[nt];
    for (int j = 0; j < ttop; ++j) {
        const char* fresh = "";
        if (j < nt) {
            fresh = texts[j];
        } else if (sa[j]) {
            for (int k = nt; k < top; ++k)
                if (sb[k] == sa[j] && hb[k] == ha[j]) {
                    fresh = texts[k];
                    break;
                }
        }
        if (!*fresh && !cattagseparator) continue;
        join_tag(j, tmptreetags[j], fresh);
    }
    loset(mark);
}

static void become_tag_tree(const short* tree)
{
    memcpy(txtr, tree, sizeof(short) * static_cast<size_t>(nodz));
    nodsizes(tree, txtrsz);
    lowest_taxa(tree, lastax);
}

// The tags of a tree just read (texts per node in canonical numbering).
static void store_tags(const short* tree, char** texts)
{
    snprintf(globaltitle, 512, "Tree-tags from %s", file_part(giveme_curproc_name()));
    int top = tree[nt];
    for (int j = 0; j < top; ++j)
        if (strlen(texts[j]) >= static_cast<size_t>(maxtxtsz)) tags_too_long();
    if (cattags && txtdatin) {
        char* mark = losegis();
        hideoldtags();
        if (equal_tree(tree, txtr)) {
            for (int j = 0; j < top; ++j)
                if (*texts[j] || cattagseparator) join_tag(j, tmptreetags[j], texts[j]);
        } else {
            cattags_from(tree, texts);
        }
        loset(mark);
        tmptreetags = nullptr;
        return;
    }
    // the tags describe the tree just read, which becomes the tag tree
    for (int j = 0; j < nodz; ++j) txtrmsg[j][0] = 0;
    for (int j = 0; j < top; ++j) strcpy(txtrmsg[j], texts[j]);
    become_tag_tree(tree);
    txtdatin = 1;
}

// --- one tree ---------------------------------------------------------------------------------------

static bool tag_ends(int c) { return c <= ' ' || c == '*' || c == ';'; }

// '=' and a text after a node or a single taxon: the tag of node u. A text
// in single quotes ('' for a quote) may hold blanks, '*' and ';'.
static void read_tag(working_tree& w, int u)
{
    if (!gotc('=')) return;
    std::string text;
    int c = gtch();
    if (c == '\'') {
        text = read_quoted_tag(maxtxtsz - 1);
    } else {
        ungtch();
        while (!tag_ends(c = gtch()) && static_cast<int>(text.size()) < maxtxtsz - 1) text += static_cast<char>(c);
        if (!tag_ends(c) || c == '*' || c == ';') ungtch();
    }
    w.tags = true;
    w.tag[u] = lo_alloc<char>(static_cast<uint32_t>(text.size() + 1));
    strcpy(w.tag[u], text.c_str());
}

static void warn_excess(working_tree& w)
{
    if (w.warned) return;
    w.warned = true;
    warnem("Parenthetical tree contains excess/unbalanced parentheses;\nexcess parentheses will be ignored");
}

static int new_node(working_tree& w, int parent)
{
    if (w.highest + 1 >= w.limit) errmsg("Parenthetical tree contains too many opening parents ... can't read it");
    int u = ++w.highest;
    w.anc[u] = parent;
    w.tag[u] = nullptr;
    return u;
}

static void place_taxon(working_tree& w, int t, int current)
{
    if (w.anc[t]) errmsg("Taxon", intvert(t), "repeated");
    w.anc[t] = current;
}

// "+T N": the clade of node N of tree T, with its structure, as one item.
static void insert_clade(working_tree& w, int current)
{
    int T = gtnu();
    int N = gtnu();
    isatree(T);
    isanod(N, T);
    const short* tree = mem_tree[T];
    if (N < nt) {
        if (w.anc[N])
            myerr("Can't insert node %i of tree %i:\n   node %i contains taxon %s, already placed )", N, T, N, taxname[N]);
        w.anc[N] = current;
        ++taxa_read_count;
        return;
    }
    char* mark = losegis();
    int* map = lo_alloc<int>(static_cast<uint32_t>(nodz));
    for (int j = 0; j < nodz; ++j) map[j] = -1;
    map[N] = new_node(w, current);
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        int v = tree[t];
        while (v != N && v != nt) v = tree[v];
        if (v != N) continue;
        if (w.anc[t])
            myerr("Can't insert node %i of tree %i:\n   node %i contains taxon %s, already placed )", N, T, N, taxname[t]);
        ++taxa_read_count;
        int child = t;
        for (v = tree[t];; v = tree[v]) {
            bool fresh = map[v] < 0;
            if (fresh) map[v] = new_node(w, -1);
            w.anc[child < nt ? child : map[child]] = map[v];
            if (!fresh) break;
            child = v;
        }
    }
    loset(mark);
}

static int place_reference(working_tree& w, int current, int c)
{
    int t = rdtax();
    if (t < 0) errmsg("Unexpected character in tree:", charvert(c));
    if (!read_multitaxa) {
        place_taxon(w, t, current);
        read_tag(w, t);
        return t;
    }
    for (int u = 0; u < nt; ++u)
        if (ladd[u]) {
            if (!w.anc[u]) w.anc[u] = current;
            ladd[u] = 0;
        }
    return t;
}

// Keeps the placed taxa and the internal nodes with two or more descendants,
// numbered breadth first from the first kept node below the root.
static void fix_unbalpars(working_tree& w, int top)
{
    char* mark = losegis();
    int* count = zlo_alloc<int>(static_cast<uint32_t>(top + 1));
    int* first = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    int* next = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    int* last = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    for (int j = 0; j < top; ++j) first[j] = next[j] = last[j] = -1;
    for (int j = 0; j < top; ++j) {
        int a = w.anc[j];
        if (j == nt || (j < nt && !a) || a < nt) continue;
        ++count[a];
        if (last[a] < 0) first[a] = j;
        else next[last[a]] = j;
        last[a] = j;
    }
    if (w.tags) {
        bool bad = false;
        for (int v = nt; v < top; ++v) {
            if (count[v] >= 2) continue;
            bad = true;
            for (int d = first[v]; d >= 0; d = next[d])
                if (d < nt) {
                    silent = 0;
                    myp("Note: error seems to be around terminal %i (%s)\n", d, taxname[d]);
                }
        }
        if (bad) errmsg("Sorry, for reading trees with tags, parentheses *must* be balanced");
    }
    int* queue = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    int* up = lo_alloc<int>(static_cast<uint32_t>(top + 1));   // nearest kept ancestor (new number), -1 none
    int* out = zlo_alloc<int>(static_cast<uint32_t>(top + 1));
    int n = 0, number = nt;
    queue[n++] = nt;
    up[nt] = -1;
    for (int i = 0; i < n; ++i) {
        int v = queue[i];
        int here = up[v];
        if (count[v] >= 2) {
            here = number++;
            if (here != nt) out[here] = up[v] < 0 ? nt : up[v];
        }
        for (int d = first[v]; d >= 0; d = next[d]) {
            if (d < nt) {
                out[d] = here < 0 ? nt : here;
            } else {
                up[d] = here;
                queue[n++] = d;
            }
        }
    }
    for (int t = 0; t < nt; ++t)
        if (!w.anc[t]) out[t] = 0;
    for (int j = 0; j < number; ++j) w.anc[j] = out[j];
    w.highest = number - 1;
    for (int j = 0; j < number; ++j) count[j] = 0;
    for (int j = 0; j < number; ++j)
        if (j != nt && w.anc[j] >= nt) ++count[w.anc[j]];
    for (int v = nt; v < number; ++v)
        if (count[v] < 2) errmsg("Sorry, couldn't fix excess of opening parentheses!");
    loset(mark);
}

int leatre(short* dest)
{
    char* mark = losegis();
    working_tree w{};
    w.limit = 3 * nodz;
    w.anc = zlo_alloc<int>(static_cast<uint32_t>(w.limit + 1));
    w.tag = static_cast<char**>(zloram(static_cast<uint32_t>(sizeof(char*) * static_cast<size_t>(w.limit + 1))));
    w.highest = nt - 1;
    for (int t = 0; t < nt; ++t) ladd[t] = 0;
    int current = new_node(w, 0);
    bool root_closed = false;
    int end = ';';
    for (;;) {
        int c = gtnb();
        if (c == '*' || c == ';') {
            end = c;
            break;
        }
        if (c == '(') {
            current = new_node(w, current);
        } else if (c == ')') {
            if (current == nt && root_closed) continue;
            read_tag(w, current);
            if (current == nt) {
                root_closed = true;
                int d = peep();
                if (d == '*' || d == ';') {
                    end = gtnb();
                    break;
                }
                warn_excess(w);
            } else {
                current = w.anc[current];
            }
        } else if (c == '+') {
            insert_clade(w, current);
        } else {
            place_reference(w, current, c);
        }
    }
    int placed = 0;
    for (int t = 0; t < nt; ++t)
        if (w.anc[t]) ++placed;
    if (send_to_base && placed < nt && placed) {
        int base = new_node(w, nt);
        for (int j = 0; j < w.highest; ++j)
            if (j != nt && j != base && w.anc[j] == nt && (j >= nt || w.anc[j])) w.anc[j] = base;
        for (int t = 0; t < nt; ++t)
            if (!w.anc[t]) {
                w.anc[t] = nt;
                ++taxa_read_count;
            }
    }
    last_tree_closed = root_closed;
    int top = w.highest + 1;
    bool thin = false;
    {
        char* m = losegis();
        int* count = zlo_alloc<int>(static_cast<uint32_t>(top + 1));
        for (int j = 0; j < top; ++j)
            if (j != nt && w.anc[j] >= nt) ++count[w.anc[j]];
        for (int v = nt; v < top; ++v)
            if (count[v] < 2) thin = true;
        loset(m);
    }
    if (thin) {
        warn_excess(w);
        placed = 0;
        for (int t = 0; t < nt; ++t)
            if (w.anc[t]) ++placed;
        if (placed < 2) {
            mkbush(dest);
            loset(mark);
            return end;
        }
        fix_unbalpars(w, top);
        top = w.highest + 1;
    }
    for (int j = 0; j < top; ++j) dest[j] = static_cast<short>(j == nt ? top : w.anc[j]);
    if (!w.tags) {
        reset_nodz(dest, nullptr);
    } else {
        char** texts = lo_alloc<char*>(static_cast<uint32_t>(nodz));
        for (int j = 0; j < nodz; ++j) texts[j] = j < top && w.tag[j] ? w.tag[j] : const_cast<char*>("");
        reset_nodz_keep_ptrs(dest, texts);
        store_tags(dest, texts);
    }
    loset(mark);
    return end;
}

// --- the command -----------------------------------------------------------------------------------------

static void set_cattags(int c)
{
    cattags = c == '[';
    int s = gtnb();
    if (s == ';') {
        ungtch();
        cattagseparator = 0;
    } else if (s == '&') {
        int code = gtnu();
        cattagseparator = code > 0 && code < 256 ? code : 0;
    } else {
        cattagseparator = s;
    }
    tojoinem("When reading tags from parenthetical trees, ", cattags ? "add" : "don't add", " them to existing tags");
    spewout();
}

static void echo_title()
{
    std::string title;
    title += static_cast<char>(gtnb());
    for (;;) {
        if (end_of_input()) break;
        int c = gtch();
        if (c == '\r') continue;
        title += static_cast<char>(c);
        if (c == '\'') break;
    }
    tojoin(title.c_str());
    spewout();
}

namespace {
// A "tread" refused part way (a tree it cannot read) changes nothing: the
// trees it read before go, and the tree groups (their members, definitions
// and names, and the next automatic group) and the tags come back as they
// were. The trees are only appended, so the count before is enough of them.
struct tread_undo {
    int first = trees_in_mem;
    int next_auto = nextautotreegroup;
    std::vector<uint32_t> groups, defined;
    std::vector<char> names;
    saved_tags tags;
    bool done = false;
    tread_undo()
    {
        if (treegroup_available()) {
            groups.assign(treegroup, treegroup + static_cast<size_t>(first) * treegroupcells);
            defined.assign(treegroupdef, treegroupdef + treegroupcells);
            names.assign(treegroupname, treegroupname + static_cast<size_t>(num_treegroups) * TREEGROUP_NAMESIZE);
        }
        tags.save();
    }
    tread_undo(const tread_undo&) = delete;
    tread_undo& operator=(const tread_undo&) = delete;
    ~tread_undo()
    {
        if (done) return;
        if (trees_in_mem > first) trees_in_mem = first;
        if (!defined.empty() && treegroup_available()) {
            if (!groups.empty()) memcpy(treegroup, groups.data(), sizeof(uint32_t) * groups.size());
            for (int k = first; k < maxtrees; ++k) clear_tree_groups(k);
            memcpy(treegroupdef, defined.data(), sizeof(uint32_t) * defined.size());
            memcpy(treegroupname, names.data(), names.size());
        }
        nextautotreegroup = next_auto;
        tags.restore();
        recalctree = 1;
    }
};
}  // namespace

void treadcom()
{
    grow_for_reading();
    quotes_guard quotes;
    int c = peep();
    if (c == '[' || c == ']') {
        gtnb();
        set_cattags(c);
        return;
    }
    tread_undo undo;
    int group = read_tree_group_option();
    if (peep() == '\'') {
        echo_title();
        if (group >= 0) name_tree_group(group, file_part(giveme_curproc_name()));
    }
    quotes.end();
    if (peep() == ';') {
        undo.done = true;
        return;
    }
    int first = trees_in_mem;
    for (;;) {
        char* mark = losegis();
        taxa_read_count = 0;
        dildit(trees_in_mem - first, 0, "Reading trees");
        gtnb();
        short* slot = mem_tree[trees_in_mem];
        int end = leatre(slot);
        // a tree still open where the text it is read from ends (a block, a
        // C script's command text, a loop's body) is cut short: the command
        // is refused, as any command left open there is. A tree file cut
        // short is read as such below.
        if (end == ';' && !last_tree_closed && read_text_end_mark())
            refuse_open_at_text_end("tread");
        if (taxa_read_count < 2) mkbush(slot);
        clear_tree_groups(trees_in_mem);
        if (group >= 0) {
            treegroup_of(trees_in_mem)[group / 32] |= 1u << (group % 32);
            define_tree_group(group);
        }
        ++trees_in_mem;
        loset(mark);
        if (end != '*') break;
        grow_for_reading();
        // a file that ends after a separator: no tree follows, and reading
        // must not go on into the input below the file
        if (peep() == ';' && curproc != procnest && end_of_file()) {
            last_tree_closed = true;
            break;
        }
    }
    erdil();
    // A tree file cut short (a run killed while writing it) ends its list at
    // the end of the file: a last tree left open was cut and is not kept.
    // When no tree is left, nothing changes (no empty tree group stays).
    // A file this run is still writing (the open tree file) holds whole trees
    // and gets its closing text when it is closed: it is read as it stands.
    if (curproc != procnest && end_of_file()) {
        bool cut = !last_tree_closed;
        if (cut) clear_tree_groups(--trees_in_mem);
        if (cut || !holder_of(giveme_curproc_name()))
            myp("Warning: tree file %s is incomplete (it lacks its closing text)%s\n", giveme_curproc_name(),
                cut ? "; its last tree was cut short and is left out" : "");
        if (trees_in_mem == first) return;
    }
    undo.done = true;
    memcpy(anx, mem_tree[trees_in_mem - 1], sizeof(short) * static_cast<size_t>(nodz));
    recalctree = 1;
    myp("%i trees read (trees %i-%i)\n", trees_in_mem - first, first, trees_in_mem - 1);
}

#undef TREEREAD_FILE_STATE
