// Agreement subtrees ("prunnelsen +" and "!"): a largest set of taxa on which
// every selected tree, pruned to it, is the same tree. The strict consensus
// of the trees holds every group they share; each polytomy of it is solved on
// its own, descendants first: a set of its children (whole consensus clades,
// which sit as single leaves in every tree) can be kept when every tree
// arranges them alike, and the taxa kept below the node are the sum of what
// each kept child keeps. The sets of children are searched by branch and
// bound, largest children first, so the work grows with the degree of the
// polytomies, not with the number of taxa.
#include "consensus/agree.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using clip_set = std::vector<int>;        // consensus children cut away at one node

struct mast_search {
    std::vector<const short*> trees;       // selected trees, the reference first
    std::vector<short> cons;               // strict consensus of the selected trees
    std::vector<std::vector<int>> kids;    // children of each consensus node
    std::vector<int> low, high, minfork;   // taxa kept below each node; bound; least fork over the trees
    std::vector<std::vector<clip_set>> alts; // equally good clip sets of each node, best first
    std::vector<std::vector<int>> map;     // per tree, the tree's node with each consensus node's taxa
    std::vector<std::vector<short>> parent; // per tree, its ancestor array (nodz entries)
    bool keep_all = false;                 // every equally large subtree is kept
    long steps = 0;                        // subsets examined, for the progress line

    // scratch of the consistency check
    std::vector<int> cluster_of;           // per tree node: index of its cluster in the list, -1 none
    std::vector<std::vector<uint64_t>> clusters;
};


// Taxa below each node of a tree.
std::vector<int> taxa_below(const short* tree)
{
    std::vector<int> size(static_cast<size_t>(nodz), 0);
    for (int t = 0; t < nt; ++t)
        if (tree[t])
            for (int v = t; ; v = tree[v]) {
                ++size[static_cast<size_t>(v)];
                if (v == nt) break;
            }
    return size;
}

int first_taxon_below(const std::vector<std::vector<int>>& kids, int v)
{
    while (v >= nt) v = kids[static_cast<size_t>(v)].front();
    return v;
}

// The node of each tree holding each consensus node's taxa, and the least
// number of children any tree gives such a node.
void map_trees(mast_search& s)
{
    std::vector<int> csize = taxa_below(s.cons.data());
    int top = s.cons[static_cast<size_t>(nt)];
    s.map.assign(s.trees.size(), std::vector<int>(static_cast<size_t>(top), -1));
    s.minfork.assign(static_cast<size_t>(top), 1 << 30);
    s.parent.clear();
    for (size_t i = 0; i < s.trees.size(); ++i) {
        dildit(static_cast<int>(i), static_cast<int>(s.trees.size()), "Pre-processing");
        const short* tree = s.trees[i];
        s.parent.emplace_back(tree, tree + nodz);
        std::vector<int> tsize = taxa_below(tree);
        std::vector<int> fork(static_cast<size_t>(nodz), 0);
        for (int v = 0; v < tree[nt]; ++v)
            if (v != nt && (v >= nt || tree[v])) ++fork[static_cast<size_t>(tree[v])];
        for (int v = nt; v < top; ++v) {
            int x = first_taxon_below(s.kids, v);
            while (x != nt && tsize[static_cast<size_t>(x)] < csize[static_cast<size_t>(v)]) x = tree[x];
            s.map[i][static_cast<size_t>(v)] = x;
            s.minfork[static_cast<size_t>(v)] = std::min(s.minfork[static_cast<size_t>(v)], fork[static_cast<size_t>(x)]);
        }
        for (int t = 0; t < nt; ++t) s.map[i][static_cast<size_t>(t)] = t;
    }
}

// First estimates and bounds of the taxa kept below each node.
void fill_bounds(mast_search& s, const std::vector<int>& order)
{
    int top = s.cons[static_cast<size_t>(nt)];
    s.low.assign(static_cast<size_t>(top), 0);
    s.high.assign(static_cast<size_t>(top), 0);
    for (int t = 0; t < nt; ++t)
        if (s.cons[static_cast<size_t>(t)]) s.low[static_cast<size_t>(t)] = s.high[static_cast<size_t>(t)] = 1;
    for (int v : order) {
        const std::vector<int>& k = s.kids[static_cast<size_t>(v)];
        int suml = 0, sumh = 0, minl = 1 << 30, h1 = 0, h2 = 0;
        for (int c : k) {
            int l = s.low[static_cast<size_t>(c)], h = s.high[static_cast<size_t>(c)];
            suml += l;
            sumh += h;
            minl = std::min(minl, l);
            if (h > h1) h2 = h1, h1 = h;
            else if (h > h2) h2 = h;
        }
        if (static_cast<int>(k.size()) == s.minfork[static_cast<size_t>(v)] || k.size() < 3) {
            s.low[static_cast<size_t>(v)] = suml;
            s.high[static_cast<size_t>(v)] = sumh;
        } else {
            s.low[static_cast<size_t>(v)] = suml - minl;
            s.high[static_cast<size_t>(v)] = h1 + h2;
        }
    }
}

// Whether every tree arranges the chosen children of a consensus node alike:
// the clusters each tree's nodes make of them (as bits over the chosen ones)
// are the same sets in every tree.
bool consistent(mast_search& s, int v, const std::vector<int>& chosen)
{
    size_t n = chosen.size();
    if (n < 3) return true;
    size_t words = (n + 63) / 64;
    std::vector<std::vector<uint64_t>> first;
    for (size_t i = 0; i < s.trees.size(); ++i) {
        const std::vector<short>& par = s.parent[i];
        int top = s.map[i][static_cast<size_t>(v)];
        s.clusters.clear();
        if (s.cluster_of.size() < static_cast<size_t>(nodz)) s.cluster_of.assign(static_cast<size_t>(nodz), -1);
        std::vector<int> touched;
        for (size_t j = 0; j < n; ++j) {
            for (int x = par[static_cast<size_t>(s.map[i][static_cast<size_t>(chosen[j])])]; x != top; x = par[static_cast<size_t>(x)]) {
                int& k = s.cluster_of[static_cast<size_t>(x)];
                if (k < 0) {
                    k = static_cast<int>(s.clusters.size());
                    s.clusters.emplace_back(words, 0);
                    touched.push_back(x);
                }
                s.clusters[static_cast<size_t>(k)][j / 64] |= 1ull << (j % 64);
            }
        }
        for (int x : touched) s.cluster_of[static_cast<size_t>(x)] = -1;
        std::vector<std::vector<uint64_t>> mine;
        for (std::vector<uint64_t>& c : s.clusters) {
            size_t bits = 0;
            for (uint64_t w : c) bits += static_cast<size_t>(__builtin_popcountll(w));
            if (bits >= 2 && bits < n) mine.push_back(c);
        }
        std::sort(mine.begin(), mine.end());
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
        if (i == 0) first = std::move(mine);
        else if (mine != first) return false;
    }
    return true;
}

struct node_search {
    mast_search& s;
    int v;
    std::vector<int> order;                // children, largest first
    std::vector<char> fixed;
    std::vector<int> chosen;
    int cur = 0, rest = 0, best = 0;
    std::vector<clip_set> found;

    void record()
    {
        if (cur < best || (cur == best && !s.keep_all)) return;
        clip_set clip;
        for (int c : order)
            if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) clip.push_back(c);
        if (cur > best) found.clear();
        best = cur;
        found.push_back(clip);
    }

    void search(size_t depth)
    {
        if (depth == order.size()) {
            record();
            return;
        }
        // each step checks the trees, which may take long: every one polls
        ++s.steps;
        dildit(static_cast<int>(s.steps >> 10 & 1023), 1024, "Computing");
        int c = order[depth];
        int l = s.low[static_cast<size_t>(c)];
        if (fixed[depth]) {
            search(depth + 1);
            return;
        }
        chosen.push_back(c);
        cur += l;
        rest -= l;
        if (consistent(s, v, chosen)) search(depth + 1);
        chosen.pop_back();
        cur -= l;
        if (cur + rest > best || (s.keep_all && cur + rest == best)) search(depth + 1);
        rest += l;
    }
};

void solve_node(mast_search& s, int v)
{
    const std::vector<int>& k = s.kids[static_cast<size_t>(v)];
    int sum = 0;
    for (int c : k) sum += s.low[static_cast<size_t>(c)];
    if (k.size() < 3 || static_cast<int>(k.size()) == s.minfork[static_cast<size_t>(v)]) {
        s.low[static_cast<size_t>(v)] = s.high[static_cast<size_t>(v)] = sum;
        s.alts[static_cast<size_t>(v)] = {clip_set{}};
        return;
    }
    node_search n{s, v, k, {}, {}, 0, 0, 0, {}};
    std::stable_sort(n.order.begin(), n.order.end(),
                     [&](int a, int b) { return s.low[static_cast<size_t>(a)] > s.low[static_cast<size_t>(b)]; });
    n.fixed.assign(n.order.size(), 0);
    // a child that outweighs all the others together is kept in every best set
    int others = sum - s.low[static_cast<size_t>(n.order[0])];
    if (s.low[static_cast<size_t>(n.order[0])] > others || (!s.keep_all && s.low[static_cast<size_t>(n.order[0])] == others)) {
        n.fixed[0] = 1;
        int rest = others - s.low[static_cast<size_t>(n.order[1])];
        if (s.low[static_cast<size_t>(n.order[1])] > rest) n.fixed[1] = 1;
    }
    for (size_t i = 0; i < n.order.size(); ++i) {
        int l = s.low[static_cast<size_t>(n.order[i])];
        if (n.fixed[i]) {
            n.chosen.push_back(n.order[i]);
            n.cur += l;
        } else n.rest += l;
    }
    n.search(0);
    s.low[static_cast<size_t>(v)] = s.high[static_cast<size_t>(v)] = n.best;
    s.alts[static_cast<size_t>(v)] = n.found;
}

// Internal consensus nodes, descendants before ancestors.
std::vector<int> bottom_up(const mast_search& s)
{
    std::vector<int> order, stack{nt};
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        order.push_back(v);
        for (int c : s.kids[static_cast<size_t>(v)])
            if (c >= nt) stack.push_back(c);
    }
    std::reverse(order.begin(), order.end());
    return order;
}

void mark_agree_clade(const mast_search& s, int v, std::vector<char>& cut)
{
    if (v < nt) {
        cut[static_cast<size_t>(v)] = 1;
        return;
    }
    for (int c : s.kids[static_cast<size_t>(v)]) mark_agree_clade(s, c, cut);
}

// Taxa cut away by the first best clip set of every node still in play.
void cut_first(const mast_search& s, int v, std::vector<char>& cut)
{
    if (v < nt) return;
    const clip_set& clip = s.alts[static_cast<size_t>(v)].front();
    for (int c : s.kids[static_cast<size_t>(v)]) {
        if (std::find(clip.begin(), clip.end(), c) != clip.end()) mark_agree_clade(s, c, cut);
        else cut_first(s, c, cut);
    }
}

// The reference tree pruned of the cut taxa, into result.
void pruned_reference(const mast_search& s, const std::vector<char>& cut, short* result)
{
    memcpy(result, s.trees[0], sizeof(short) * static_cast<size_t>(nodz));
    char* mark = losegis();
    char* flags = zlo_alloc<char>(static_cast<uint32_t>(nt + 1));
    bool any = false;
    for (int t = 0; t < nt; ++t) {
        flags[t] = cut[static_cast<size_t>(t)];
        any |= flags[t] != 0;
    }
    if (any) pruntaxa(result, flags);
    reset_nodz(result, nullptr);
    loset(mark);
}

struct store_walk {
    const mast_search& s;
    std::vector<int> nodes;               // consensus nodes with more than two children
    std::vector<char> cut;
    int stored = 0;
    long left = 0;
    bool full = false;                    // the buffer is full, or a stop came

    bool in_play(int v) const
    {
        for (int x = v; x != nt; x = s.cons[static_cast<size_t>(x)])
            if (cut_node[static_cast<size_t>(x)]) return false;
        return true;
    }
    std::vector<char> cut_node;

    void walk(size_t i)
    {
        if (full) return;
        if (i == nodes.size()) {
            if (trees_in_mem >= maxtrees || userstop) {
                full = true;
                return;
            }
            pruned_reference(s, cut, mem_tree[trees_in_mem]);
            trinc(nullptr, 0);
            ++stored;
            if (!(stored % 10)) dildit(stored, static_cast<int>(std::min<long>(left, 1 << 30)), "Copying trees");
            return;
        }
        int v = nodes[i];
        if (!in_play(v)) {
            walk(i + 1);
            return;
        }
        for (const clip_set& clip : s.alts[static_cast<size_t>(v)]) {
            std::vector<char> saved = cut;
            for (int c : clip) {
                mark_agree_clade(s, c, cut);
                cut_node[static_cast<size_t>(c)] = 1;
            }
            walk(i + 1);
            cut = saved;
            for (int c : clip) cut_node[static_cast<size_t>(c)] = 0;
            if (full) return;
        }
    }
};

void save_masts(const mast_search& s, const std::vector<char>& cut, const std::vector<int>& order)
{
    if (!s.keep_all) {
        if (trees_in_mem >= maxtrees) errmsg("No space to store new trees (increase maxtrees)");
        pruned_reference(s, cut, mem_tree[trees_in_mem]);
        trinc("Agreement_Subtree(s)", 0);
        return;
    }
    store_walk w{s, {}, std::vector<char>(static_cast<size_t>(nt), 0), 0, 1, false,
                 std::vector<char>(static_cast<size_t>(s.cons[static_cast<size_t>(nt)]), 0)};
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (s.kids[static_cast<size_t>(*it)].size() > 2) {
            w.nodes.push_back(*it);
            w.left *= static_cast<long>(s.alts[static_cast<size_t>(*it)].size());
        }
    int first = trees_in_mem;
    {
        // a stop ends the copying, which keeps and reports the trees copied
        keep_for_cleanup<int> work(stop_keeps_work, 1);
        w.walk(0);
    }
    erdil();
    if (w.full && userstop) myp("\nNote: copying was interrupted.  Saved only %i trees.\n", w.stored);
    else if (w.full) myp("\nNote: tree buffer is full.  Saved only %i trees.\n", w.stored);
    if (w.stored) {
        myp("Saved agreement subtrees as trees %i-%i\n", first, trees_in_mem - 1);
        assigntgroups("Agreement_Subtree(s)", first, trees_in_mem);
    }
}

void list_masts(const mast_search& s)
{
    tojoin("\nFrom complete consensus, eliminate: ");
    tojoin("\n");
    int top = s.cons[static_cast<size_t>(nt)];
    for (int v = nt; v < top; ++v) {
        if (s.kids[static_cast<size_t>(v)].size() <= 2) continue;
        const std::vector<clip_set>& alts = s.alts[static_cast<size_t>(v)];
        char text[64];
        if (s.keep_all) {
            if (alts.empty()) continue;
            snprintf(text, sizeof text, "\n   node %3i, %i combinations: ", v, static_cast<int>(alts.size()));
            tojoin(text);
            for (size_t a = 0; a < alts.size(); ++a) {
                snprintf(text, sizeof text, "\n       %3i) ", static_cast<int>(a + 1));
                tojoin(text);
                for (size_t j = 0; j < alts[a].size(); ++j) {
                    if (j) tojoin(", ");
                    if (j && j % 12 == 0) tojoin("\n            ");
                    tojoin(intvert(alts[a][j]));
                }
            }
        } else if (!alts.empty() && !alts.front().empty()) {
            snprintf(text, sizeof text, "\n   node %3i: ", v);
            tojoin(text);
            for (size_t j = 0; j < alts.front().size(); ++j) {
                if (j) tojoin(", ");
                snprintf(text, sizeof text, "%i ", alts.front()[j]);
                tojoin(text);
            }
        }
    }
    tojoin("\n");
    spewout();
}

// Taxa absent from the reference tree must be absent from every tree.
void check_taxon_sets(const mast_search& s)
{
    for (size_t i = 1; i < s.trees.size(); ++i)
        for (int t = 0; t < nt; ++t)
            if ((s.trees[i][t] != 0) != (s.trees[0][t] != 0))
                errmsg("Taxon", taxname[t],
                       "is present in some trees but absent in others\nAgreement subtrees require identical taxon sets for all trees!");
}

}  // namespace

namespace {

bool is_binary(const short* tree)
{
    int present = 0;
    for (int t = 0; t < nt; ++t) present += tree[t] != 0;
    return tree[nt] - nt == present - 1;
}

// The consensus of the trees, its children lists, the maps of the trees and
// the first bounds; returns the internal nodes, descendants first.
std::vector<int> build(mast_search& s)
{
    check_taxon_sets(s);
    s.cons.assign(static_cast<size_t>(nodz), 0);
    std::vector<short*> list;
    for (const short* t : s.trees) list.push_back(const_cast<short*>(t));
    shortset(issupp, nodz, 1);
    dostrict(list.data(), s.cons.data(), static_cast<int>(list.size()), nullptr, nullptr, 0);
    // The consensus holds every taxon, those no tree holds hanging from its
    // root; they leave it here, as nothing else below can follow them: no
    // tree has a node for them.
    char* mark = losegis();
    char* absent = zlo_alloc<char>(static_cast<uint32_t>(nt + 1));
    bool any = false;
    for (int t = 0; t < nt; ++t) {
        absent[t] = s.trees[0][t] == 0;
        any |= absent[t] != 0;
    }
    if (any) {
        pruntaxa(s.cons.data(), absent);
        reset_nodz(s.cons.data(), nullptr);
    }
    loset(mark);
    s.kids = tree_children(s.cons.data());
    map_trees(s);
    std::vector<int> order = bottom_up(s);
    fill_bounds(s, order);
    return order;
}

void solve(mast_search& s, const std::vector<int>& order, std::vector<char>& cut)
{
    s.alts.assign(s.low.size(), {});
    for (int v : order) solve_node(s, v);
    erdil();
    cut.assign(static_cast<size_t>(nt), 0);
    cut_first(s, nt, cut);
}

// The approximate way, on binary trees: groups of later trees that conflict
// with a group of the reference tree lose their smallest part, round after
// round over the trees in random order, until every tree is the same tree on
// the taxa left; then each removed taxon is tried back in turn and kept when
// the trees still agree.
struct approx_search {
    const std::vector<const short*>& trees;
    size_t words;
    std::vector<std::vector<std::vector<uint64_t>>> groups;  // per tree, the taxa below each internal node
    std::vector<uint64_t> play;                             // taxa in play

    explicit approx_search(const std::vector<const short*>& t) : trees(t), words(static_cast<size_t>(nt + 63) / 64)
    {
        play.assign(words, 0);
        for (int x = 0; x < nt; ++x)
            if (trees[0][x]) play[static_cast<size_t>(x) / 64] |= 1ull << (x % 64);
        for (const short* tree : trees) {
            int top = tree[nt];
            std::vector<std::vector<uint64_t>> below(static_cast<size_t>(top > nt ? top - nt : 0),
                                                      std::vector<uint64_t>(words, 0));
            for (int x = 0; x < nt; ++x) {
                if (!tree[x]) continue;
                for (int v = tree[x]; v != nt && v > nt && v < top; v = tree[v])
                    below[static_cast<size_t>(v - nt)][static_cast<size_t>(x) / 64] |= 1ull << (x % 64);
            }
            below.erase(below.begin());  // the root
            groups.push_back(below);
        }
    }
    int count(const std::vector<uint64_t>& a) const
    {
        int n = 0;
        for (uint64_t w : a) n += __builtin_popcountll(w);
        return n;
    }
    std::vector<uint64_t> in_play(const std::vector<uint64_t>& g) const
    {
        std::vector<uint64_t> r(words);
        for (size_t w = 0; w < words; ++w) r[w] = g[w] & play[w];
        return r;
    }
    // The groups of tree i on the taxa in play (two taxa or more, not all).
    std::vector<std::vector<uint64_t>> restricted(size_t i) const
    {
        int n = count(play);
        std::vector<std::vector<uint64_t>> out;
        for (const auto& g : groups[i]) {
            std::vector<uint64_t> r = in_play(g);
            int k = count(r);
            if (k > 1 && k < n) out.push_back(r);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    bool agree() const
    {
        std::vector<std::vector<uint64_t>> ref = restricted(0);
        for (size_t i = 1; i < trees.size(); ++i)
            if (restricted(i) != ref) return false;
        return true;
    }
    void drop(const std::vector<uint64_t>& part)
    {
        for (size_t w = 0; w < words; ++w) play[w] &= ~part[w];
    }
    // One round over the later trees in random order: in each, while one of
    // its groups Q conflicts with a group R of the reference tree (I = Q and
    // R, A = Q less R, B = R less Q all hold taxa), the smallest such part of
    // all conflicting pairs is removed: I when strictly smallest, else the
    // smaller of A and B, and B on a tie from the second round on.
    void round(bool ties)
    {
        std::vector<size_t> order;
        for (size_t i = 1; i < trees.size(); ++i) order.push_back(i);
        int saved = ranseed;
        ranseed = riduda_rand();
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[static_cast<size_t>(riduda_rand()) % i]);
        ranseed = saved;
        std::vector<uint64_t> I(words), A(words), B(words), best(words);
        for (size_t i : order)
            for (;;) {
                dildit(static_cast<int>(i), static_cast<int>(trees.size()), "Post-processing");
                std::vector<std::vector<uint64_t>> ref = restricted(0), mine = restricted(i);
                int least = nt + 1;
                for (const auto& Q : mine) {
                    if (std::binary_search(ref.begin(), ref.end(), Q)) continue;
                    for (const auto& R : ref) {
                        for (size_t w = 0; w < words; ++w) {
                            I[w] = Q[w] & R[w];
                            A[w] = Q[w] & ~R[w];
                            B[w] = R[w] & ~Q[w];
                        }
                        int ni = count(I), na = count(A), nb = count(B);
                        if (!ni || !na || !nb) continue;
                        const std::vector<uint64_t>* part = nullptr;
                        int k = 0;
                        if (ni < na && ni < nb) part = &I, k = ni;
                        else if (na < nb) part = &A, k = na;
                        else if (nb < na || ties) part = &B, k = nb;
                        if (part && k < least) {
                            least = k;
                            best = *part;
                        }
                    }
                }
                if (least > nt) break;
                drop(best);
            }
    }
    int run(std::vector<char>& cut)
    {
        std::vector<uint64_t> start = play;
        for (int r = 0; !agree() && r <= nt + 1; ++r) round(r > 0);
        for (int x = 0; x < nt; ++x) {
            size_t w = static_cast<size_t>(x) / 64;
            uint64_t bit = 1ull << (x % 64);
            if (!(start[w] & bit) || (play[w] & bit)) continue;
            dildit(x, nt, "Final touch");
            play[w] |= bit;
            if (!agree()) play[w] &= ~bit;
        }
        cut.assign(static_cast<size_t>(nt), 0);
        for (int x = 0; x < nt; ++x) cut[static_cast<size_t>(x)] = !(play[static_cast<size_t>(x) / 64] >> (x % 64) & 1);
        return count(play);
    }
};

}  // namespace

int approximate_agreement_subtree(const std::vector<const short*>& trees, short* result)
{
    mast_search s;
    s.trees = trees;
    check_taxon_sets(s);
    approx_search a(trees);
    std::vector<char> cut;
    int taxa = a.run(cut);
    if (result) pruned_reference(s, cut, result);
    return taxa;
}

int agreement_subtree(const std::vector<const short*>& trees, short* result)
{
    mast_search s;
    s.trees = trees;
    int saved = collapse_consensuses;
    collapse_consensuses = 0;
    std::vector<char> cut;
    try {
        solve(s, build(s), cut);
    } catch (...) {
        collapse_consensuses = saved;
        throw;
    }
    collapse_consensuses = saved;
    if (result) pruned_reference(s, cut, result);
    return s.low[static_cast<size_t>(nt)];
}

void max_agree_subt(int mode, int flags)
{
    notreeerror();
    // the buffer is grown first: it is laid out again below what is read next
    if (mode == 0) chktreespace();
    wipetag(&schtag);
    wipetag(&opttag);
    bool approx = flags & 2;
    if (approx && trees_in_mem > 65535) {
        warnem("Approximmate algorithm for agreement subtree\ncannot be applied to more than 65535 trees.\n"
               "Only the exhustive algorithm will be used.");
        approx = false;
    }
    char* mark = losegis();
    signed char* tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(tflags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) tflags[i] = 1;
    gotc('/');
    refuse_words_left();
    no_temp_colla_warn("To compute agreement subtree(s),");
    mast_search s;
    for (int i = 0; i < trees_in_mem; ++i)
        if (tflags[i] > 0) s.trees.push_back(mem_tree[i]);
    if (s.trees.empty()) errmsg("No trees selected");
    s.keep_all = mode != 1 && (flags & 1);
    std::vector<int> order = build(s);
    bool all_binary = true;
    for (const short* t : s.trees) all_binary &= is_binary(t);
    if (approx) {
        bool binary = all_binary;
        if (!binary)
            warnem("Approximmate algorithm requested\nfor agreement subtree, but input trees\nare non-binary.  Slower algorithm\n"
                   "will be used.");
    }
    if (s.keep_all && s.low[static_cast<size_t>(nt)] == s.high[static_cast<size_t>(nt)]) {
        tojoin("\nNote: agreement subtree is trivial\n");
        tojoin("      Only one tree will be saved saved/listed\n");
        spewout();
        s.keep_all = false;
    }
    std::vector<char> cut;
    int taxa;
    if (approx && !(flags & 1) && all_binary) {
        approx_search a(s.trees);
        taxa = a.run(cut);
    } else {
        solve(s, order, cut);
        taxa = s.low[static_cast<size_t>(nt)];
    }
    if (mode == 1) {
        short* result = lo_alloc<short>(static_cast<uint32_t>(nodz));
        pruned_reference(s, cut, result);
        tplotmem();
        if (flags & 2) snprintf(treetitle, sizeof treetitle, "Agreement subtree, approx. algorithm (%i taxa)", taxa);
        else snprintf(treetitle, sizeof treetitle, "Agreement subtree (%i taxa)", taxa);
        drawtree(result, nt);
        newln();
    } else {
        myp("Agreement subtree has %i taxa%s\n", taxa, flags & 2 ? " (approx.)" : "");
        // the approximate way keeps one subtree and no clip sets to list
        if (mode == 0) save_masts(s, cut, order);
        else if (!approx || (flags & 1) || !all_binary) list_masts(s);
    }
    loset(mark);
}
