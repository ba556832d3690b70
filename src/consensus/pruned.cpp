// Pruned consensus ("prunnelsen", "pruncom"): for each polytomy of the strict
// (or combinable-component) consensus, the sets of up to P of its children
// whose removal from every tree lets new groups appear inside it; drawn,
// listed or stored as trees, optionally with the pruned taxa put in a taxon
// group. Drawing and listing evaluate each pruning on the trees reduced to
// the polytomy; storing and "pruncom" take the full consensus of each.
// "prunnelsen +" and "!" hand the command to the agreement subtrees.
#include "consensus/pruned.h"
#include "consensus/agree.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/shrink.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int MAX_SOLUTIONS = 1000;

enum prun_mode { STORE = 0, SHOW = 1, LIST = 2 };

struct solution {
    std::vector<int> items;
    int gain;
};

struct prun_run {
    int type = 0;                          // 0 strict, 1 combinable components
    int mode = SHOW;
    int maxitems = 1;                      // P
    int onlynode = -1;                     // N of "[N]"
    int group = -1;                        // taxon group of ">G" / "<G"
    bool add = true;
    signed char* tflags = nullptr;
    std::vector<signed char> user;         // taxa the user left out
    std::vector<char> untouch;             // per consensus node: may not be pruned
    std::vector<short> cons;
    std::vector<std::vector<int>> kids;
    std::vector<int> below;                // internal nodes strictly below each consensus node
    std::vector<int> inner;                // the internal consensus nodes, descendants first
    int gained_any = 0;
    int stored = 0;
    std::string title;
    // the polytomy at work
    int W = -1;
    std::vector<char> outside;
    std::vector<std::vector<solution>> sols; // per number of items
    std::vector<int> chosen;
    long done = 0, total = 0;
    // reduced trees (prunnel_reduced): every polytomy is evaluated on the
    // selected trees cut down to its clade, each child one leaf
    bool reduced = false;
    std::vector<int> sizes;                // terminals below each consensus node
    std::vector<int> selected;             // the selected trees
    short* treemap = nullptr;              // per selected tree, per consensus node: the tree's node of its clade
    std::vector<int> reptax;               // per consensus node: its lowest taxon
    int D = 0, span = 0, words = 0;        // leaves of W, reduced node slots per tree, words of a leaf set
    std::vector<int> leaftax;              // per leaf: the taxon standing for it
    std::vector<short> red_parent;         // per tree, span slots: reduced parent, -1 at the top
    std::vector<short> red_order;          // per tree, span slots: internal nodes children first, -1 ends
    std::vector<uint64_t> red_bits;        // span rows of words
    std::vector<uint64_t> cand;            // groups common to the trees read
    std::vector<int> table;                // the groups of the tree read, by hash of their sets
    std::vector<char> leafout;             // per leaf: pruned
};


void mark_pruned_clade(const prun_run& r, int v, std::vector<signed char>& excl)
{
    if (v < nt) {
        excl[static_cast<size_t>(v)] = 1;
        return;
    }
    for (int c : r.kids[static_cast<size_t>(v)]) mark_pruned_clade(r, c, excl);
}

void clade_taxa(const prun_run& r, int v, std::vector<int>& out)
{
    if (v < nt) {
        out.push_back(v);
        return;
    }
    for (int c : r.kids[static_cast<size_t>(v)]) clade_taxa(r, c, out);
}

void consensus_of(prun_run& r, short* result, std::vector<signed char> excl)
{
    shortset(issupp, nodz, 1);
    excluding_taxa = 0;
    if (r.type) dobremercons(mem_tree, result, trees_in_mem, r.tflags, excl.data(), nullptr);
    else dostrict(mem_tree, result, trees_in_mem, r.tflags, excl.data(), 0);
}

// An item as the user reads it: a taxon by its name, a node by its number.
// The label of an internal consensus node drawn as one terminal: the name of
// the shrunken group that holds exactly its terminals, else its number.
std::string node_label(const prun_run& r, int c)
{
    std::vector<int> taxa;
    clade_taxa(r, c, taxa);
    int g = shrink_of_taxa(taxa.data(), static_cast<int>(taxa.size()));
    if (g >= 0) return std::string(">>> ") + tshrink[g].name;
    return "(Node " + std::string(intvert(c)) + ")";
}

std::string item_name(int x) { return x < nt ? std::string(taxname[x]) : std::string(intvert(x)); }

int read_group_option(prun_run& r)
{
    int c = peep();
    if (c != '>' && c != '<') return -1;
    gtnb();
    int g = isdigit(peep()) ? gtnu() : -1;
    if (g < 0 || g > 31) errmsg("Only taxon groups 0-31 can be defined");
    r.add = c == '>';
    return g;
}

int read_node_option(const char* command)
{
    int n = isdigit(peep()) ? gtnu() : -1;
    if (n < nt || n >= nodz) errmsg(command, "[N] requires a node number (", intvert(nt), "-", intvert(nodz - 1), ")");
    if (!gotc(']')) errmsg(command, "- expecting closing bracket");
    return n;
}

// Draws the consensus of W's clade with the current set pruned: each other
// internal child of W as one terminal (its lowest taxon) named after its
// node, the pruned items beside the root marked "??". A result of the
// reduced trees (collapsed) holds those terminals already.
void show_solution(prun_run& r, const short* result, int gain, bool collapsed)
{
    char* mark = losegis();
    short* tree = lo_alloc<short>(static_cast<uint32_t>(nodz));
    memcpy(tree, result, sizeof(short) * static_cast<size_t>(nodz));
    char** names = lo_alloc<char*>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) {
        names[t] = lo_alloc<char>(static_cast<uint32_t>(Namesize + 16));
        snprintf(names[t], static_cast<size_t>(Namesize + 16), "%s", taxname[t]);
    }
    std::vector<char> drop(static_cast<size_t>(nt), 0);
    for (int c : r.kids[static_cast<size_t>(r.W)]) {
        if (c < nt || std::find(r.chosen.begin(), r.chosen.end(), c) != r.chosen.end()) continue;
        std::vector<int> taxa;
        clade_taxa(r, c, taxa);
        int keep = *std::min_element(taxa.begin(), taxa.end());
        for (int t : taxa)
            if (t != keep && !collapsed) drop[static_cast<size_t>(t)] = 1;
        snprintf(names[keep], static_cast<size_t>(Namesize + 16), "%s", node_label(r, c).c_str());
    }
    bool any = false;
    for (int t = 0; t < nt; ++t) any |= drop[static_cast<size_t>(t)] && tree[t];
    if (any) {
        for (int t = 0; t < nt; ++t) drop[static_cast<size_t>(t)] = drop[static_cast<size_t>(t)] && tree[t];
        pruntaxa(tree, drop.data());
    }
    // the pruned items beside the root, on free terminal slots
    int slot = 0;
    for (auto it = r.chosen.rbegin(); it != r.chosen.rend(); ++it) {
        while (slot < nt && tree[slot]) ++slot;
        if (slot >= nt) break;
        tree[slot] = static_cast<short>(nt);
        std::string name = *it < nt ? std::string(taxname[*it]) : node_label(r, *it);
        snprintf(names[slot], static_cast<size_t>(Namesize + 16), "?? %s", name.c_str());
        ++slot;
    }
    reset_nodz(tree, nullptr);
    std::string title = r.title;
    title += std::to_string(gain) + " node(s) gained pruning ";
    for (size_t i = 0; i < r.chosen.size(); ++i) {
        std::string name = item_name(r.chosen[i]).substr(0, 25);
        size_t at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        std::string next = (i ? ", " : "") + name;
        if (title.size() + next.size() >= 255) break;
        title += next;
    }
    snprintf(treetitle, sizeof treetitle, "%s", title.c_str());
    char** saved = taxname;
    int saved_break = breakable;
    breakable = 0;
    taxname = names;
    struct restore {
        char** names;
        int brk;
        ~restore()
        {
            taxname = names;
            breakable = brk;
        }
    } back{saved, saved_break};
    tplotmem();
    drawtree(tree, nt);
    r.title.assign(1, ' ');
    loset(mark);
}

// Stores the consensus with the current set pruned: the pruned items at the
// base, beside one node holding every other included taxon.
void store_solution(prun_run& r)
{
    if (trees_in_mem >= maxtrees) errmsg("Cannot store more prunings (tree buffer full)");
    std::vector<signed char> excl = r.user;
    excl.resize(static_cast<size_t>(nodz + 1), 0);
    for (int c : r.chosen) mark_pruned_clade(r, c, excl);
    short* slot = mem_tree[trees_in_mem];
    int saved = report_status;
    report_status = 0;
    consensus_of(r, slot, excl);
    report_status = saved;
    int top = slot[nt];
    int hold = top++;
    for (int v = 0; v < hold; ++v)
        if (v != nt && (v >= nt || slot[v]) && slot[v] == nt) slot[v] = static_cast<short>(hold);
    slot[hold] = static_cast<short>(nt);
    for (int c : r.chosen) {
        if (c < nt) {
            slot[c] = static_cast<short>(nt);
            continue;
        }
        // the pruned clade keeps the groups the consensus gives it
        std::vector<int> stack{c};
        std::vector<int> renum(static_cast<size_t>(nodz), -1);
        renum[static_cast<size_t>(c)] = top++;
        slot[renum[static_cast<size_t>(c)]] = static_cast<short>(nt);
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            for (int k : r.kids[static_cast<size_t>(v)]) {
                if (k < nt) {
                    if (r.user[static_cast<size_t>(k)] <= 0) slot[k] = static_cast<short>(renum[static_cast<size_t>(v)]);
                    continue;
                }
                renum[static_cast<size_t>(k)] = top++;
                slot[renum[static_cast<size_t>(k)]] = static_cast<short>(renum[static_cast<size_t>(v)]);
                stack.push_back(k);
            }
        }
    }
    slot[nt] = static_cast<short>(top);
    reset_nodz(slot, nullptr);
    trinc(nullptr, 0);
    ++r.stored;
}

void set_group_bits(prun_run& r)
{
    std::vector<int> taxa;
    for (int c : r.chosen) clade_taxa(r, c, taxa);
    uint32_t bit = 1u << r.group;
    for (int t : taxa) {
        if (r.add) taxgroup[t] |= bit;
        else taxgroup[t] &= ~bit;
    }
}

// --- reduced trees ---------------------------------------------------------------------------
// A clade of the consensus is a clade of every selected tree, so a pruning
// of children of W changes only how the trees arrange W's other children:
// each tree is cut down to the node holding W's clade, every child of W one
// leaf, and the evaluation builds sets of W's children only, whatever the
// size of the rest of the tree.

// Whether the reduced trees fit in the arena and every selected tree holds
// every taxon the user keeps (the tree's node of a clade is found by counts).
uint64_t reduced_tree_bytes()
{
    uint64_t T = static_cast<uint64_t>(trees_in_mem), n = static_cast<uint64_t>(nt);
    return n * (T + 2) * 2 + T * 8 + static_cast<uint64_t>(nodz) * (8 * ((n + 31) / 32) + 29);
}

bool reduced_trees_possible(const prun_run& r, int terminals)
{
    if (vailram() <= reduced_tree_bytes()) return false;
    if (static_cast<int>(r.kids[static_cast<size_t>(nt)].size()) >= terminals) return false;
    return true;
}

bool trees_complete(const prun_run& r)
{
    for (int k = 0; k < trees_in_mem; ++k) {
        if (r.tflags[k] <= 0) continue;
        for (int t = 0; t < nt; ++t)
            if (r.user[static_cast<size_t>(t)] <= 0 && !mem_tree[k][t]) return false;
    }
    return true;
}

// Representative taxa and, for every selected tree, the node holding the
// clade of each internal consensus node: climbing from the representative
// (from the node of the child that holds it) to the first node with as many
// kept taxa below it as the clade has.
void fillincons(prun_run& r)
{
    r.reptax.assign(static_cast<size_t>(nodz), -1);
    r.sizes.assign(static_cast<size_t>(nodz), 0);
    std::vector<int> repchild(static_cast<size_t>(nodz), -1);
    for (int t = 0; t < nt; ++t) r.reptax[static_cast<size_t>(t)] = t, r.sizes[static_cast<size_t>(t)] = 1;
    for (int v : r.inner)
        for (int c : r.kids[static_cast<size_t>(v)]) {
            r.sizes[static_cast<size_t>(v)] += r.sizes[static_cast<size_t>(c)];
            int rep = r.reptax[static_cast<size_t>(c)];
            if (r.reptax[static_cast<size_t>(v)] < 0 || rep < r.reptax[static_cast<size_t>(v)]) {
                r.reptax[static_cast<size_t>(v)] = rep;
                repchild[static_cast<size_t>(v)] = c;
            }
        }
    r.selected.clear();
    for (int k = 0; k < trees_in_mem; ++k)
        if (r.tflags[k] > 0) r.selected.push_back(k);
    size_t T = r.selected.size();
    r.treemap = lo_alloc<short>(static_cast<uint32_t>(T * static_cast<size_t>(nodz)));
    std::vector<int> count(static_cast<size_t>(nodz)), pending(static_cast<size_t>(nodz));
    std::vector<int> ready;
    for (size_t i = 0; i < T; ++i) {
        dildit(static_cast<int>(i), static_cast<int>(T), "Reducing trees");
        const short* tree = mem_tree[r.selected[i]];
        int ttop = tree[nt];
        // kept taxa below every node, children before parents
        std::fill(count.begin(), count.end(), 0);
        std::fill(pending.begin(), pending.end(), 0);
        for (int v = 0; v < ttop; ++v)
            if (v != nt && (v >= nt || tree[v])) ++pending[static_cast<size_t>(tree[v])];
        ready.clear();
        for (int t = 0; t < nt; ++t)
            if (tree[t]) {
                count[static_cast<size_t>(t)] = r.user[static_cast<size_t>(t)] <= 0;
                ready.push_back(t);
            }
        while (!ready.empty()) {
            int v = ready.back();
            ready.pop_back();
            if (v == nt) continue;
            int a = tree[v];
            count[static_cast<size_t>(a)] += count[static_cast<size_t>(v)];
            if (--pending[static_cast<size_t>(a)] == 0) ready.push_back(a);
        }
        short* map = r.treemap + i * static_cast<size_t>(nodz);
        for (int c : r.inner) {
            int from = repchild[static_cast<size_t>(c)];
            int x = from >= nt ? map[from] : r.reptax[static_cast<size_t>(c)];
            while (x != nt && count[static_cast<size_t>(x)] < r.sizes[static_cast<size_t>(c)]) x = tree[x];
            map[c] = static_cast<short>(x);
        }
    }
    erdil();
}

// The reduced trees of polytomy W: leaf j is W's child j; in each tree the
// nodes between the children's nodes and W's node become internal nodes.
void prepare_polytomy(prun_run& r, int W)
{
    const std::vector<int>& k = r.kids[static_cast<size_t>(W)];
    r.D = static_cast<int>(k.size());
    // children, then inner nodes: at most D - 1 that join two of them, and
    // one more for each taxon the user left out (a node adding only those)
    r.span = 2 * r.D;
    for (int t = 0; t < nt; ++t) r.span += r.user[static_cast<size_t>(t)] > 0;
    r.words = (r.D + 63) / 64;
    r.leaftax.resize(static_cast<size_t>(r.D));
    for (int j = 0; j < r.D; ++j) r.leaftax[static_cast<size_t>(j)] = r.reptax[static_cast<size_t>(k[static_cast<size_t>(j)])];
    size_t T = r.selected.size();
    r.red_parent.assign(T * static_cast<size_t>(r.span), -1);
    r.red_order.assign(T * static_cast<size_t>(r.span), -1);
    r.red_bits.assign(static_cast<size_t>(r.span) * static_cast<size_t>(r.words), 0);
    r.leafout.assign(static_cast<size_t>(r.D), 0);
    std::vector<int> index(static_cast<size_t>(nodz), -1), touched, depth;
    for (size_t i = 0; i < T; ++i) {
        const short* tree = mem_tree[r.selected[i]];
        const short* map = r.treemap + i * static_cast<size_t>(nodz);
        short* parent = r.red_parent.data() + i * static_cast<size_t>(r.span);
        short* order = r.red_order.data() + i * static_cast<size_t>(r.span);
        int m = map[W], next = r.D + 1;
        touched.clear();
        index[static_cast<size_t>(m)] = r.D;
        touched.push_back(m);
        for (int j = 0; j < r.D; ++j) {
            int c = k[static_cast<size_t>(j)];
            int x = c < nt ? c : map[c];
            index[static_cast<size_t>(x)] = j;
            touched.push_back(x);
        }
        for (int j = 0; j < r.D; ++j) {
            int c = k[static_cast<size_t>(j)];
            int x = c < nt ? c : map[c];
            while (x != m) {
                int a = tree[x];
                bool known = index[static_cast<size_t>(a)] >= 0;
                if (!known) {
                    index[static_cast<size_t>(a)] = next++;
                    touched.push_back(a);
                }
                parent[index[static_cast<size_t>(x)]] = static_cast<short>(index[static_cast<size_t>(a)]);
                if (known) break;
                x = a;
            }
        }
        for (int x : touched) index[static_cast<size_t>(x)] = -1;
        // internal nodes, deepest first
        depth.assign(static_cast<size_t>(next), -1);
        depth[static_cast<size_t>(r.D)] = 0;
        auto depth_of = [&](int v) {
            int d = 0, y = v;
            while (depth[static_cast<size_t>(y)] < 0) y = parent[y], ++d;
            d += depth[static_cast<size_t>(y)];
            for (y = v; depth[static_cast<size_t>(y)] < 0; y = parent[y]) depth[static_cast<size_t>(y)] = d--;
            return depth[static_cast<size_t>(v)];
        };
        int n = 0;
        for (int v = r.D; v < next; ++v) {
            depth_of(v);
            order[n++] = static_cast<short>(v);
        }
        std::stable_sort(order, order + n, [&](short a, short b) { return depth[static_cast<size_t>(a)] > depth[static_cast<size_t>(b)]; });
    }
}

// A hash of a leaf set.
uint64_t leaf_set_hash(const uint64_t* a, int words)
{
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int w = 0; w < words; ++w) h = (h ^ a[w]) * 0xff51afd7ed558ccdull;
    return h ^ (h >> 29);
}

// The early-stopping strict consensus of W's clade on the reduced trees: the
// groups of the first tree, kept while every later tree holds them; gives up
// as soon as no more than `needed` remain. Returns the groups left (the one
// of all kept leaves among them), 0 when it gave up.
int dominique(prun_run& r, int needed)
{
    const std::vector<int>& k = r.kids[static_cast<size_t>(r.W)];
    std::fill(r.leafout.begin(), r.leafout.end(), 0);
    for (int c : r.chosen)
        r.leafout[static_cast<size_t>(std::find(k.begin(), k.end(), c) - k.begin())] = 1;
    int words = r.words;
    size_t W = static_cast<size_t>(words);
    auto row = [&](int v) { return r.red_bits.data() + static_cast<size_t>(v) * W; };
    auto same = [&](const uint64_t* a, const uint64_t* b) {
        for (int w = 0; w < words; ++w)
            if (a[w] != b[w]) return false;
        return true;
    };
    // the groups of the tree read, by hash of their sets (open addressing)
    size_t H = 16;
    while (H < 4 * static_cast<size_t>(r.span)) H *= 2;
    r.table.resize(H);
    r.cand.clear();
    size_t ncand = 0;
    for (size_t i = 0; i < r.selected.size(); ++i) {
        const short* parent = r.red_parent.data() + i * static_cast<size_t>(r.span);
        const short* order = r.red_order.data() + i * static_cast<size_t>(r.span);
        int n = 0;
        while (n < r.span && order[n] >= 0) ++n;
        for (int q = 0; q < n; ++q) std::fill(row(order[q]), row(order[q]) + words, 0);
        for (int j = 0; j < r.D; ++j)
            if (!r.leafout[static_cast<size_t>(j)]) row(parent[j])[j / 64] |= uint64_t{1} << (j % 64);
        std::fill(r.table.begin(), r.table.end(), -1);
        for (int q = 0; q < n; ++q) {
            int v = order[q];
            const uint64_t* b = row(v);
            int taxa = 0;
            for (int w = 0; w < words; ++w) taxa += __builtin_popcountll(b[w]);
            if (parent[v] >= 0) {
                uint64_t* up = row(parent[v]);
                for (int w = 0; w < words; ++w) up[w] |= b[w];
            }
            if (taxa < 2) continue;
            size_t h = leaf_set_hash(b, words) & (H - 1);
            while (r.table[h] >= 0 && !same(row(r.table[h]), b)) h = (h + 1) & (H - 1);
            if (r.table[h] >= 0) continue;
            r.table[h] = v;
            if (i == 0) r.cand.insert(r.cand.end(), b, b + words);
        }
        if (i > 0) {
            size_t out = 0;
            for (size_t g = 0; g < ncand; ++g) {
                const uint64_t* a = r.cand.data() + g * W;
                size_t h = leaf_set_hash(a, words) & (H - 1);
                while (r.table[h] >= 0 && !same(row(r.table[h]), a)) h = (h + 1) & (H - 1);
                if (r.table[h] < 0) continue;
                if (out != g) std::copy(a, a + words, r.cand.data() + out * W);
                ++out;
            }
            r.cand.resize(out * W);
        }
        ncand = r.cand.size() / W;
        if (static_cast<int>(ncand) <= needed) return 0;
    }
    return static_cast<int>(ncand);
}

// The consensus the last call of dominique found, as a tree of the taxa
// standing for W's kept children (every other taxon absent).
void reduced_result(prun_run& r, short* tree)
{
    int words = r.words;
    size_t G = r.cand.size() / static_cast<size_t>(words);
    std::vector<int> size(G, 0);
    std::vector<size_t> idx(G);
    for (size_t g = 0; g < G; ++g) {
        idx[g] = g;
        for (int w = 0; w < words; ++w) size[g] += __builtin_popcountll(r.cand[g * static_cast<size_t>(words) + static_cast<size_t>(w)]);
    }
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return size[a] > size[b]; });
    auto set = [&](size_t i) { return r.cand.data() + idx[i] * static_cast<size_t>(words); };
    auto inside = [&](const uint64_t* a, const uint64_t* b) {
        for (int w = 0; w < words; ++w)
            if (a[w] & ~b[w]) return false;
        return true;
    };
    memset(tree, 0, sizeof(short) * static_cast<size_t>(nodz));
    for (size_t i = 1; i < G; ++i)
        for (size_t j = i; j-- > 0;)
            if (inside(set(i), set(j))) {
                tree[nt + static_cast<int>(i)] = static_cast<short>(nt + static_cast<int>(j));
                break;
            }
    for (int l = 0; l < r.D; ++l) {
        if (r.leafout[static_cast<size_t>(l)]) continue;
        for (size_t j = G; j-- > 0;)
            if (set(j)[l / 64] >> (l % 64) & 1) {
                tree[r.leaftax[static_cast<size_t>(l)]] = static_cast<short>(nt + static_cast<int>(j));
                break;
            }
    }
    tree[nt] = static_cast<short>(nt + static_cast<int>(G));
}

void evaluate(prun_run& r, int nodesleft)
{
    dildit(static_cast<int>(std::min(r.done++, r.total)), static_cast<int>(r.total), "Pruning");
    // the best gain of a smaller solution inside this set
    int subset = 0;
    for (size_t k = 1; k < r.chosen.size(); ++k)
        for (const solution& s : r.sols[k])
            if (std::all_of(s.items.begin(), s.items.end(),
                            [&](int x) { return std::find(r.chosen.begin(), r.chosen.end(), x) != r.chosen.end(); }))
                subset = std::max(subset, s.gain);
    char* mark = losegis();
    short* result = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int gain;
    if (r.reduced) {
        // the group of all kept children is one of those found
        int groups = dominique(r, 1 + subset);
        gain = groups ? groups - 1 : 0;
    } else {
        std::vector<signed char> excl = r.user;
        excl.resize(static_cast<size_t>(nodz + 1), 0);
        for (int t = 0; t < nt; ++t)
            if (r.outside[static_cast<size_t>(t)]) excl[static_cast<size_t>(t)] = 1;
        for (int c : r.chosen) mark_pruned_clade(r, c, excl);
        consensus_of(r, result, excl);
        gain = nodzbelow(result, nt) - nodesleft;
    }
    if (gain <= subset || gain <= minimpro) gain = 0;
    if (gain > 0) {
        if (r.group >= 0) set_group_bits(r);
        r.gained_any = 1;
        std::vector<solution>& list = r.sols[r.chosen.size()];
        if (static_cast<int>(list.size()) + 1 >= MAX_SOLUTIONS)
            errmsg("Too many solutions for prun =", intvert(static_cast<int>(r.chosen.size())), "!");
        list.push_back(solution{r.chosen, gain});
        if (r.mode == SHOW) {
            if (r.reduced) reduced_result(r, result);
            show_solution(r, result, gain, r.reduced);
        }
        else if (r.mode == STORE) store_solution(r);
    }
    loset(mark);
}

// Every set of target children of W, in order, without repetition.
void recursepruns(prun_run& r, size_t from, int target, int nodesleft)
{
    const std::vector<int>& k = r.kids[static_cast<size_t>(r.W)];
    for (size_t i = from; i < k.size(); ++i) {
        int c = k[i];
        if (r.untouch[static_cast<size_t>(c)]) continue;
        r.chosen.push_back(c);
        int left = nodesleft - (c >= nt ? r.below[static_cast<size_t>(c)] + 1 : 0);
        if (static_cast<int>(r.chosen.size()) < target) recursepruns(r, i + 1, target, left);
        else evaluate(r, left);
        r.chosen.pop_back();
    }
}

void examine(prun_run& r, int W)
{
    int degree = static_cast<int>(r.kids[static_cast<size_t>(W)].size());
    r.W = W;
    r.outside.assign(static_cast<size_t>(nt), 0);
    std::vector<signed char> inside(static_cast<size_t>(nodz + 1), 0);
    mark_pruned_clade(r, W, inside);
    for (int t = 0; t < nt; ++t)
        r.outside[static_cast<size_t>(t)] = r.user[static_cast<size_t>(t)] <= 0 && !inside[static_cast<size_t>(t)];
    char text[64];
    if (r.mode == SHOW) {
        snprintf(text, sizeof text, "Node %i (%i-tomy), ", W, degree);
        r.title = text;
    } else if (r.mode == LIST) {
        newln();
        snprintf(text, sizeof text, "Node %i (%i-tomy)", W, degree);
        spewem(text);
    }
    r.sols.assign(static_cast<size_t>(r.maxitems + 1), {});
    if (r.reduced) prepare_polytomy(r, W);
    for (int u = 1; u <= r.maxitems && degree - u > 2; ++u) {
        recursepruns(r, 0, u, r.below[static_cast<size_t>(W)]);
        if (r.mode != LIST) continue;
        erdil();
        spewem(intvert(u), "taxa pruned:");
        const std::vector<solution>& list = r.sols[static_cast<size_t>(u)];
        if (list.empty()) spewem("    No improvements");
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            std::string line = "   ";
            for (int x : it->items) {
                line.push_back(' ');
                line.append(item_name(x));
            }
            line.append(" (").append(std::to_string(it->gain)).append(" nodes gained)");
            spewem(line.c_str());
        }
    }
}

void read_pruned_lists(prun_run& r)
{
    r.tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(r.tflags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) r.tflags[i] = 1;
    r.user.assign(static_cast<size_t>(nodz + 1), 0);
    signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('/') && read_scope(taxa, 0, nt, "taxon", taxname))
        for (int t = 0; t < nt; ++t) r.user[static_cast<size_t>(t)] = taxa[t] > 0;
}

}  // namespace

void prun_the_trees(int type)
{
    prun_run r;
    r.type = type;
    notreeerror();
    int flags = 0, given_items = -1, least_gain = -1;
    for (;;) {
        int c = peep();
        if (c == '+' || c == '!') {
            if (type) break;
            gtnb();
            flags |= c == '+' ? 1 : 2;
        } else if (c == '*') {
            gtnb();
            if (r.mode == LIST) errmsg("Can't use * and &");
            r.mode = STORE;
            // grown now: the buffer is laid out again below what is read next
            chktreespace();
        } else if (c == '&') {
            gtnb();
            if (r.mode == STORE) errmsg("Can't use * and &");
            r.mode = LIST;
        } else if (c == '>') {
            gtnb();
            if (!isdigit(peep())) errmsg("'>'", "must be followed by a number");
            least_gain = gtnu();
        } else if (c == '=') {
            gtnb();
            if (!isdigit(peep())) errmsg("'='", "must be followed by a number");
            given_items = gtnu();
            // a set holds at most every taxon: more items size tables for nothing
            if (given_items > nt) myerr("Can't prune more than %i items (the number of taxa)", nt);
        } else if (c == '[') {
            gtnb();
            r.onlynode = read_node_option(current_command);
        } else break;
    }
    if (flags) {
        if (given_items > 0) errmsg("Can't specify number of pruns together with maximum pruns (+)");
        if (r.onlynode >= 0) errmsg("Can't specify a node together with maximum pruns (+)");
        if (least_gain >= 0) minimpro = least_gain;
        max_agree_subt(r.mode, flags);
        return;
    }
    r.maxitems = given_items > 0 ? given_items : 1;
    wipetag(&schtag);
    wipetag(&opttag);
    tplotmem();
    char* mark = losegis();
    read_pruned_lists(r);
    std::vector<char> untouch_taxa(static_cast<size_t>(nt), 0);
    if (gotc('\\')) {
        signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
        if (read_scope(taxa, 0, nt, "taxon", taxname))
            for (int t = 0; t < nt; ++t) {
                if (taxa[t] <= 0) continue;
                if (r.user[static_cast<size_t>(t)] > 0) errmsg("Cannot force inclusion and exclude a taxon at the same time");
                untouch_taxa[static_cast<size_t>(t)] = 1;
            }
    }
    r.group = read_group_option(r);
    // the whole command is read: from here on it applies
    refuse_words_left();
    if (least_gain >= 0) minimpro = least_gain;
    no_temp_colla_warn("To prune trees,");
    if (r.group >= 0) taxgroupdef |= 1u << r.group;
    r.cons.assign(static_cast<size_t>(nodz), 0);
    consensus_of(r, r.cons.data(), r.user);
    int top = r.cons[static_cast<size_t>(nt)];
    r.kids = tree_children(r.cons.data());
    // canonical numbering puts some descendants above their ancestors: list
    // the internal nodes in reverse depth-first order
    for (std::vector<int> stack{nt}; !stack.empty();) {
        int v = stack.back();
        stack.pop_back();
        r.inner.push_back(v);
        for (int c : r.kids[static_cast<size_t>(v)])
            if (c >= nt) stack.push_back(c);
    }
    std::reverse(r.inner.begin(), r.inner.end());
    r.below.assign(static_cast<size_t>(nodz), 0);
    r.untouch.assign(static_cast<size_t>(nodz), 0);
    for (int t = 0; t < nt; ++t) r.untouch[static_cast<size_t>(t)] = untouch_taxa[static_cast<size_t>(t)];
    // internal nodes and untouchable marks, descendants first
    for (int v : r.inner)
        for (int c : r.kids[static_cast<size_t>(v)]) {
            if (c >= nt) r.below[static_cast<size_t>(v)] += r.below[static_cast<size_t>(c)] + 1;
            if (r.untouch[static_cast<size_t>(c)]) r.untouch[static_cast<size_t>(v)] = 1;
        }
    if (r.onlynode >= 0 && r.onlynode >= top) errmsg("[N] must refer to an internal node in consensus");
    if (r.mode == SHOW && r.onlynode < 0) {
        for (int v = nt; v < top; ++v) snprintf(nodmsg[v], static_cast<size_t>(2 * Namesize), "%i", v);
        snprintf(treetitle, sizeof treetitle, "%s", type ? "Combinable components tree" : "Consensus tree");
        drawtree(r.cons.data(), nt);
        for (int v = nt; v < top; ++v) nodmsg[v][0] = 0;
    }
    int terminals = 0;
    for (int t = 0; t < nt; ++t) terminals += r.cons[static_cast<size_t>(t)] != 0;
    // reduced trees for "prunnelsen" drawing or listing; storing and "pruncom"
    // evaluate on the full trees
    if (!type && r.mode != STORE && !prunnel_full_only) {
        if (!reduced_trees_possible(r, terminals)) slow_warn();
        else if (trees_complete(r)) {
            r.reduced = true;
            fillincons(r);
        }
    }
    int last = r.onlynode >= 0 ? r.onlynode : top - 1;
    double total = 0;
    for (int v = nt; v <= last; ++v) {
        int d = static_cast<int>(r.kids[static_cast<size_t>(v)].size());
        if (d < 4) continue;
        for (int u = 1; u <= r.maxitems && d - u > 2; ++u) total += combinatorial(u, d);
    }
    // the count of sets grows past every integer on large polytomies; the
    // progress line only needs its order
    r.total = static_cast<long>(std::min(total, 1073741824.0));
    int first_stored = trees_in_mem;
    for (int v = last; v >= nt; --v) {
        if (r.onlynode >= 0 && v != r.onlynode) continue;
        if (r.kids[static_cast<size_t>(v)].size() < 4) continue;
        examine(r, v);
    }
    erdil();
    if (r.mode == LIST) newln();
    if (!r.gained_any) spewem("Consensus can't be improved by pruning", intvert(r.maxitems), "taxa");
    if (r.mode == STORE) {
        if (r.stored) assigntgroups("Pruned_tree(s)", first_stored, trees_in_mem);
        if (r.stored)
            myp("%i trees saved, as tree(s) %i-%i\n", r.stored, first_stored, trees_in_mem - 1);
        else myp("%i trees saved\n", r.stored);
    }
    recalctree = 1;
    loset(mark);
}

void pruntreecom() { prun_the_trees(0); }
void pruncomcom() { prun_the_trees(1); }

// --- "resols" ---------------------------------------------------------------------------------

namespace {

int lowest_resols_taxon(const prun_run& r, int v)
{
    std::vector<int> taxa;
    clade_taxa(r, v, taxa);
    return *std::min_element(taxa.begin(), taxa.end());
}

// The arrangement one tree gives to the children of a consensus node: the
// tree pruned to the node's terminal children and one representative taxon
// of each internal child.
void resoltree(const prun_run& r, const short* tree, int node, short* out)
{
    memcpy(out, tree, sizeof(short) * static_cast<size_t>(nodz));
    std::vector<char> drop(static_cast<size_t>(nt), 1);
    for (int c : r.kids[static_cast<size_t>(node)]) drop[static_cast<size_t>(c < nt ? c : lowest_resols_taxon(r, c))] = 0;
    for (int t = 0; t < nt; ++t) drop[static_cast<size_t>(t)] = drop[static_cast<size_t>(t)] && out[t];
    pruntaxa(out, drop.data());
    reset_nodz(out, nullptr);
}

void draw_resolution(const prun_run& r, const short* arr, int node, int count)
{
    char* mark = losegis();
    char** names = lo_alloc<char*>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) names[t] = taxname[t];
    for (int c : r.kids[static_cast<size_t>(node)]) {
        if (c < nt) continue;
        int rep = lowest_resols_taxon(r, c);
        std::string label = node_label(r, c);
        names[rep] = lo_alloc<char>(static_cast<uint32_t>(label.size() + 1));
        snprintf(names[rep], label.size() + 1, "%s", label.c_str());
    }
    snprintf(treetitle, sizeof treetitle, "Node %i, resolution %i:", node, count);
    char** saved = taxname;
    struct restore {
        char** names;
        ~restore() { taxname = names; }
    } back{saved};
    taxname = names;
    tplotmem();
    drawtree(arr, nt);
    loset(mark);
}

}  // namespace

void resolscom()
{
    notreeerror();
    prun_run r;
    bool list = false;
    for (;;) {
        int c = peep();
        if (c == '&') {
            gtnb();
            list = true;
        } else if (c == '[') {
            gtnb();
            r.onlynode = read_node_option(current_command);
        } else if (c == '=') errmsg("Invalid option for resols");
        else break;
    }
    char* mark = losegis();
    read_pruned_lists(r);
    int group = -1;
    bool add = true;
    int c = peep();
    if (c == '>' || c == '<') {
        gtnb();
        if (r.onlynode < 0) errmsg("Trees can be put in groups only when doing a single node");
        group = isdigit(peep()) ? gtnu() : -1;
        if (group < 0 || group >= num_treegroups) errmsg("Only", intvert(num_treegroups), "can be defined");
        add = c == '>';
    }
    refuse_words_left();
    no_temp_colla_warn("To find resolutions,");
    r.cons.assign(static_cast<size_t>(nodz), 0);
    consensus_of(r, r.cons.data(), r.user);
    r.kids = tree_children(r.cons.data());
    int top = r.cons[static_cast<size_t>(nt)];
    const std::vector<int>& base = r.kids[static_cast<size_t>(nt)];
    if (base.size() > 2 || (base.size() == 2 && base[0] >= nt && base[1] >= nt))
        errmsg("To display resolutions, strict consensus must have\na basal dichotomy, with a terminal as first split");
    if (r.onlynode >= 0 && r.onlynode >= top) errmsg("[N] must refer to an internal node in consensus");
    if (!list && r.onlynode < 0) {
        for (int v = nt; v < top; ++v) snprintf(nodmsg[v], static_cast<size_t>(2 * Namesize), "%i", v);
        snprintf(treetitle, sizeof treetitle, "Consensus tree");
        drawtree(r.cons.data(), nt);
        for (int v = nt; v < top; ++v) nodmsg[v][0] = 0;
    }
    if (vailram() <= reduced_tree_bytes()) out_of_ram();
    if (list) {
        myp("     Node        Polytomy        Resolutions\n");
        myp("    ------      -----------     ------------\n");
    }
    short* arr = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* other = lo_alloc<short>(static_cast<uint32_t>(nodz));
    std::vector<char> done(static_cast<size_t>(trees_in_mem), 0);
    int used = 0;
    for (int v = top - 1; v >= nt; --v) {
        if (r.onlynode >= 0 && v != r.onlynode) continue;
        int degree = static_cast<int>(r.kids[static_cast<size_t>(v)].size());
        if (degree < 3) continue;
        std::fill(done.begin(), done.end(), 0);
        int count = 0;
        bool first = true;
        for (int k = 0; k < trees_in_mem; ++k) {
            if (r.tflags[k] <= 0 || done[static_cast<size_t>(k)]) continue;
            if (list && first) {
                char text[64];
                snprintf(text, sizeof text, " %8i   %8i-tomy", v, degree);
                tojoin(text);
            }
            first = false;
            resoltree(r, mem_tree[k], v, arr);
            bool resolves = arr[nt] > nt + 1;
            if (resolves) ++count;
            if (!list && resolves) draw_resolution(r, arr, v, count);
            done[static_cast<size_t>(k)] = 1;
            int g = group >= 0 ? group + used : -1;
            bool grouping = g >= 0 && g < num_treegroups && treegroup_available();
            auto file = [&](int tree) {
                if (!grouping) return;
                uint32_t& w = treegroup_of(tree)[g / 32];
                if (add) w |= 1u << (g % 32);
                else w &= ~(1u << (g % 32));
            };
            file(k);
            if (grouping) {
                snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, add ? "Resol_%i_nd_%i" : "Not_Resol_%i_nd_%i", used, v);
                treegroupdef[g / 32] |= 1u << (g % 32);
            }
            for (int j = k + 1; j < trees_in_mem; ++j) {
                if (r.tflags[j] <= 0 || done[static_cast<size_t>(j)]) continue;
                resoltree(r, mem_tree[j], v, other);
                if (!equal_tree(arr, other)) continue;
                done[static_cast<size_t>(j)] = 1;
                file(j);
            }
            if (grouping) ++used;
        }
        if (list) {
            char text[32];
            snprintf(text, sizeof text, "      %7i", count);
            tojoin(text);
            spewout();
        }
    }
    if (group >= 0) {
        myp(add ? "Added trees resolving node %i to %i groups (starting at %i)\n"
                : "Removed trees resolving node %i from %i groups (starting at %i)\n",
            r.onlynode, used, group);
        nextautotreegroup = group + used >= num_treegroups ? 0 : group + used;
        acceprearrangs = used;
    }
    erdil();
    recalctree = 1;
    loset(mark);
}
