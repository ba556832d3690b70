/*
 * Turns a parent array into plain sorted lists of taxa. Entries below nt are taxa, the root is nt,
 * and entry nt holds the first unused node number, which bounds the node loops. groups_of and
 * nodes_of both get their lists by climbing from the taxa in below_nodes; groups_of can also drop
 * nodes by rule_by_taxa.
 */
#include "oracle.h"
#include "data/data.h"
#include "shell/arena.h"
#include "trees/treemodel.h"
#include <algorithm>

void rule_by_taxa(short* tree, short* marks, const signed char*)
{
    char* mark = losegis();
    short* size = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* low = lo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int v = nt; v < tree[nt]; ++v) size[v] = 0, low[v] = static_cast<short>(nt);
    // Taxa run downwards so that the last write to low[v] is the smallest taxon below v. A taxon
    // whose parent is 0 is not in the tree and skips the climb.
    for (int t = nt - 1; t >= 0; --t)
        for (int v = tree[t]; v; v = v == nt ? 0 : tree[v]) {
            ++size[v];
            low[v] = static_cast<short>(t);
        }
    // The root stays whatever its sum. A group {1, 4} gives 2 + 1 = 3 and is dropped; {2, 4} gives
    // 4 and stays.
    for (int v = nt; v < tree[nt]; ++v) marks[v] = v == nt || (size[v] + low[v]) % 3 != 0;
    loset(mark);
}

static std::vector<group_t> below_nodes(const tree_t& t, const std::vector<signed char>& excl)
{
    std::vector<group_t> below(static_cast<size_t>(nodz));
    // Ascending order leaves each list sorted, as set_intersection and the comparison of groups
    // need.
    for (int x = 0; x < nt; ++x) {
        if (!t[static_cast<size_t>(x)] || excl[static_cast<size_t>(x)] > 0) continue;
        for (int v = t[static_cast<size_t>(x)];; v = t[static_cast<size_t>(v)]) {
            below[static_cast<size_t>(v)].push_back(x);
            if (v == nt) break;
        }
    }
    return below;
}

std::set<group_t> groups_of(const tree_t& t, const std::vector<signed char>& excl, bool collapse)
{
    std::vector<short> marks(static_cast<size_t>(nodz), 1);
    if (collapse) rule_by_taxa(const_cast<short*>(t.data()), marks.data(), nullptr);
    std::vector<group_t> below = below_nodes(t, excl);
    std::set<group_t> out;
    for (int v = nt; v < t[static_cast<size_t>(nt)]; ++v)
        if (marks[static_cast<size_t>(v)] && !below[static_cast<size_t>(v)].empty())
            out.insert(below[static_cast<size_t>(v)]);
    return out;
}

std::set<group_t> informative(const std::set<group_t>& groups, int included)
{
    std::set<group_t> out;
    for (auto& g : groups)
        if (g.size() > 1 && static_cast<int>(g.size()) != included) out.insert(g);
    return out;
}

bool incompatible(const group_t& a, const group_t& b)
{
    group_t both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    // {1, 2} and {2, 3} share one taxon of two each, so they conflict; {1, 2} within {1, 2, 3}
    // shares all of the smaller group and does not.
    return !both.empty() && both.size() < a.size() && both.size() < b.size();
}

std::vector<std::pair<group_t, int>> nodes_of(const tree_t& t)
{
    std::vector<signed char> none(static_cast<size_t>(nodz), 0);
    std::vector<group_t> below = below_nodes(t, none);
    std::vector<std::pair<group_t, int>> out;
    for (int v = nt + 1; v < t[static_cast<size_t>(nt)]; ++v) out.emplace_back(below[static_cast<size_t>(v)], v);
    return out;
}

tree_t ConsensusTest::canonical_random(double poly, double some)
{
    tree_t t = random_tree(rng, poly, some);
    reset_nodz(t.data(), nullptr);
    return t;
}
