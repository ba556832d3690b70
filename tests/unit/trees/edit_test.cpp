// The tree editor's rerooting of a clade, checked against a plain model on
// random trees with polytomies and absent taxa: every clade, every node below
// it, the trees stored in canonical numbering over slots whose unused entries
// hold leftovers; and a malformed tree refused rather than walked for ever.
#include "tree_fixture.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <set>

using tree_t = std::vector<short>;

namespace {

using taxon_list = std::vector<int>;

// Taxa below each node of a tree (a taxon holds itself; absent nodes none).
std::vector<taxon_list> taxa_below(const tree_t& t)
{
    std::vector<taxon_list> below(static_cast<size_t>(nodz));
    for (int x = 0; x < nt; ++x) {
        if (!t[static_cast<size_t>(x)]) continue;
        below[static_cast<size_t>(x)].push_back(x);
        for (int v = t[static_cast<size_t>(x)], steps = 0; steps <= nodz; v = t[static_cast<size_t>(v)], ++steps) {
            below[static_cast<size_t>(v)].push_back(x);
            if (v == nt) break;
        }
    }
    return below;
}

// The clusters of two or more taxa a set of taxon sets holds.
void add_cluster(std::set<taxon_list>& out, const taxon_list& s)
{
    if (s.size() >= 2) out.insert(s);
}

std::set<taxon_list> clusters(const tree_t& t)
{
    std::set<taxon_list> out;
    std::vector<taxon_list> below = taxa_below(t);
    for (int v = nt; v < t[static_cast<size_t>(nt)]; ++v) add_cluster(out, below[static_cast<size_t>(v)]);
    return out;
}

bool is_ancestor(const tree_t& t, int a, int x)
{
    for (int v = x; v != nt; v = t[static_cast<size_t>(v)])
        if (v == a) return true;
    return a == nt;
}

taxon_list minus(const taxon_list& a, const taxon_list& b)
{
    std::set<int> drop(b.begin(), b.end());
    taxon_list out;
    for (int x : a)
        if (!drop.count(x)) out.push_back(x);
    return out;
}

// The clusters after rerooting the clade of j on the branch of l: the
// clusters of nodes outside the clade and of j stay; inside it, a node off
// the path from l to j keeps its taxa, a node on the path takes the rest of
// the clade, and l and the rest of the clade become j's two descendants. An
// l that hangs from j leaves the tree as it is.
std::set<taxon_list> rerooted_clusters(const tree_t& t, int j, int l)
{
    if (t[static_cast<size_t>(l)] == j) return clusters(t);
    std::vector<taxon_list> below = taxa_below(t);
    const taxon_list& clade = below[static_cast<size_t>(j)];
    std::set<taxon_list> out;
    for (int v = 0; v < t[static_cast<size_t>(nt)]; ++v) {
        if (v == nt || !t[static_cast<size_t>(v)] || v == j || !is_ancestor(t, j, v)) {
            if (v >= nt) add_cluster(out, below[static_cast<size_t>(v)]);
            continue;
        }
        if (v == l) {
            add_cluster(out, below[static_cast<size_t>(l)]);
            add_cluster(out, minus(clade, below[static_cast<size_t>(l)]));
        } else if (is_ancestor(t, v, l)) {
            add_cluster(out, minus(clade, below[static_cast<size_t>(v)]));
        } else {
            add_cluster(out, below[static_cast<size_t>(v)]);
        }
    }
    return out;
}

// A proper tree: every present node leads to the root, every internal node
// below the root entry has two or more descendants.
bool proper_tree(const tree_t& t)
{
    int top = t[static_cast<size_t>(nt)];
    if (top <= nt || top > nodz) return false;
    std::vector<int> kids(static_cast<size_t>(top), 0);
    for (int x = 0; x < top; ++x) {
        if (x == nt || (x < nt && !t[static_cast<size_t>(x)])) continue;
        int steps = 0;
        for (int v = x; v != nt; v = t[static_cast<size_t>(v)])
            if (++steps > nodz || t[static_cast<size_t>(v)] < nt || t[static_cast<size_t>(v)] >= top) return false;
        ++kids[static_cast<size_t>(t[static_cast<size_t>(x)])];
    }
    for (int v = nt; v < top; ++v)
        if (kids[static_cast<size_t>(v)] < 2) return false;
    return true;
}

std::vector<int> present_taxa(const tree_t& t)
{
    std::vector<int> out;
    for (int x = 0; x < nt; ++x)
        if (t[static_cast<size_t>(x)]) out.push_back(x);
    return out;
}

}  // namespace

TEST_F(TreeTest, EditRerootsEveryCladeOnEveryNodeBelowIt)
{
    std::mt19937 rng(2024);
    int checked = 0, with_taxon0 = 0;
    // 12 taxa, of which 5 to 12 are in each tree
    make_data(12);
    const double some[] = {1.0, 0.75, 0.5};
    for (int round = 0; round < 60; ++round) {
        tree_t t = random_tree(rng, round % 4 ? 0.35 : 0.0, some[round % 3]);
        if (present_taxa(t).size() < 5) continue;
        reset_nodz(t.data(), nullptr);
        int top = t[static_cast<size_t>(nt)];
        std::vector<std::pair<int, int>> pairs;
        for (int j = nt; j < top; ++j)
            for (int l = 0; l < top; ++l)
                if (l != j && l != nt && (l >= nt || t[static_cast<size_t>(l)]) && is_ancestor(t, j, l))
                    pairs.push_back({j, l});
        reset_maxtrees(static_cast<int>(pairs.size()) + 1, 0);
        trees_in_mem = 0;
        std::string text;
        for (size_t k = 0; k < pairs.size(); ++k) {
            stortree(t.data());
            // the slot past the tree holds what an earlier tree left there
            for (int x = top; x < nodz; ++x)
                mem_tree[k][x] = static_cast<short>(round % 2 ? 0 : rng() % static_cast<unsigned>(top));
            text += "edit ]" + std::to_string(k) + " = " + std::to_string(pairs[k].first) + " " +
                    std::to_string(pairs[k].second) + " ;\n";
        }
        std::string out = run(text);
        for (size_t k = 0; k < pairs.size(); ++k) {
            auto [j, l] = pairs[k];
            tree_t got(mem_tree[k], mem_tree[k] + nodz);
            SCOPED_TRACE("tree " + std::to_string(round) + ": clade " + std::to_string(j) + " on " +
                         std::to_string(l));
            ASSERT_TRUE(proper_tree(got)) << out;
            EXPECT_EQ(present_taxa(got), present_taxa(t));
            EXPECT_EQ(clusters(got), rerooted_clusters(t, j, l));
            ++checked;
            if (t[0] && is_ancestor(t, j, 0)) ++with_taxon0;
        }
        EXPECT_EQ(trees_in_mem, static_cast<int>(pairs.size()));
    }
    // clades holding taxon 0 and clades without it were both met
    EXPECT_GT(with_taxon0, 0);
    EXPECT_GT(checked - with_taxon0, 0);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TreeTest, EditRefusesATreeWhoseAncestorsFormARing)
{
    make_data(5);
    // ((0 1)(2 3 4)) with nodes 6 and 7 hanging from each other
    tree_t t = {6, 6, 7, 7, 7, 8, 7, 6, 0};
    stortree(t.data());
    std::string out = run("edit ]0 = 6 0 ;\nedit 0 = ;\n");
    EXPECT_TRUE(has(out, "Tree 0 is not a proper tree and cannot be edited")) << out;
    EXPECT_EQ(tree_of(0), tree_t(t.begin(), t.end() - 1));
    EXPECT_STREQ(ram_check(), "");
}
