// The tree editor's rerooting of a clade, checked against a plain model on
// random trees with polytomies and absent taxa: every clade, every node below
// it, the trees stored in canonical numbering over slots whose unused entries
// hold leftovers; and a malformed tree refused rather than walked for ever.
#include "tree_fixture.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <map>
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

namespace {

// A tree from its clusters (the root's, every present taxon, among them),
// its internal nodes numbered by first meeting walking up from each taxon:
// taxa in increasing order (canonical numbering) or decreasing (the
// numbering collapsing leaves).
tree_t from_clusters(const std::set<taxon_list>& cl, const taxon_list& present, bool descending)
{
    auto holds = [](const taxon_list& a, const taxon_list& b) {
        return a.size() > b.size() && std::includes(a.begin(), a.end(), b.begin(), b.end());
    };
    auto smallest_above = [&](const taxon_list& s) {
        const taxon_list* best = nullptr;
        for (const taxon_list& c : cl)
            if (holds(c, s) && (!best || c.size() < best->size())) best = &c;
        return *best;
    };
    tree_t t(static_cast<size_t>(nodz), 0);
    std::map<taxon_list, int> number = {{present, nt}};
    int next = nt + 1;
    taxon_list order = present;
    if (descending) std::reverse(order.begin(), order.end());
    for (int x : order) {
        taxon_list cur = {x};
        int node = x;
        for (;;) {
            taxon_list up = smallest_above(cur);
            auto it = number.find(up);
            bool known = it != number.end();
            int v = known ? it->second : (number[up] = next++);
            t[static_cast<size_t>(node)] = static_cast<short>(v);
            if (known) break;
            node = v;
            cur = up;
        }
    }
    t[static_cast<size_t>(nt)] = static_cast<short>(next);
    return t;
}

// The editor as the steps describe it, written plainly on an ancestor array:
// moves and insertions keep the numbers (reusing the parent or the sister, or
// taking the root entry's number for a new node), a rerooting renumbers the
// tree canonically and a collapse renumbers it from the highest taxon down;
// the shown clade follows each step.
struct edit_model {
    tree_t t;
    int shown;

    int top() const { return t[static_cast<size_t>(nt)]; }
    int up(int x) const { return t[static_cast<size_t>(x)]; }
    void set(int x, int p) { t[static_cast<size_t>(x)] = static_cast<short>(p); }
    bool present(int x) const { return x < nt ? up(x) != 0 : x < top(); }
    bool inside(int x, int a) const
    {
        for (int v = x;; v = up(v)) {
            if (v == a) return true;
            if (v == nt) return false;
        }
    }
    std::vector<int> kids(int x) const
    {
        std::vector<int> out;
        for (int d = 0; d < top(); ++d)
            if (d != nt && present(d) && up(d) == x) out.push_back(d);
        return out;
    }
    std::vector<int> clade(int a) const
    {
        std::vector<int> out;
        for (int v = 0; v < top(); ++v)
            if (present(v) && inside(v, a)) out.push_back(v);
        return out;
    }
    int fresh()
    {
        int x = top();
        set(nt, x + 1);
        return x;
    }
    int node_of(const taxon_list& taxa) const
    {
        std::vector<taxon_list> below = taxa_below(t);
        for (int v = 0; v < top(); ++v)
            if (present(v) && below[static_cast<size_t>(v)] == taxa) return v;
        return -1;
    }

    void move(int j, int l)
    {
        int p = up(j), r = nt;
        std::vector<int> sibs = kids(p);
        if (l == j || l == p || (up(l) == p && sibs.size() == 2)) return;
        if (sibs.size() == 2 && p != r) {
            int k = sibs[0] == j ? sibs[1] : sibs[0];
            if (l == r) {
                set(k, up(p));
                for (int d : kids(r)) set(d, p);
                set(j, r);
                set(p, r);
                shown = r;
                return;
            }
            if (shown == p) shown = k;
            set(k, up(p));
            set(p, up(l));
            set(l, p);
            if (shown == l) shown = p;
        } else if (sibs.size() == 2) {
            int k = sibs[0] == j ? sibs[1] : sibs[0];
            for (int d : kids(k)) set(d, r);
            set(k, up(l));
            set(l, k);
            set(j, k);
        } else {
            int x = fresh();
            if (l == r) {
                for (int d : kids(r)) set(d, x);
                set(j, r);
                set(x, r);
                shown = r;
                return;
            }
            set(x, up(l));
            set(l, x);
            set(j, x);
            if (shown == l) shown = x;
        }
    }
    void insert(int j, int l)
    {
        int x = fresh();
        if (l == nt) {
            for (int d : kids(nt)) set(d, x);
            set(j, nt);
            set(x, nt);
            return;
        }
        set(x, up(l));
        set(l, x);
        set(j, x);
    }
    void reroot(int j, int l)
    {
        if (up(l) == j) return;
        taxon_list held = taxa_below(t)[static_cast<size_t>(shown)];
        t = from_clusters(rerooted_clusters(t, j, l), present_taxa(t), false);
        shown = node_of(held);
    }
    void collapse(const std::vector<int>& nodes)
    {
        std::vector<taxon_list> below = taxa_below(t);
        size_t held = below[static_cast<size_t>(shown)].size();
        int terminal = below[static_cast<size_t>(nodes[0])][0];
        std::set<taxon_list> kept;
        for (int v = nt; v < top(); ++v)
            if (v == nt || std::find(nodes.begin(), nodes.end(), v) == nodes.end())
                add_cluster(kept, below[static_cast<size_t>(v)]);
        t = from_clusters(kept, present_taxa(t), true);
        below = taxa_below(t);
        int v = up(terminal);
        while (v != nt && below[static_cast<size_t>(v)].size() < held) v = up(v);
        shown = v;
    }
};

}  // namespace

// Several steps in one command: each step names the nodes of the tree as the
// steps before it left it (a rerooting renumbers the tree), against the plain
// model above on random trees, random shown clades and random steps.
TEST_F(TreeTest, EditStepsNameTheNodesOfTheTreeTheStepsBeforeLeft)
{
    std::mt19937 rng(89);
    make_data(12);
    const double some[] = {1.0, 0.75};
    int reroots_before_more = 0, edits = 0;
    for (int round = 0; round < 300; ++round) {
        tree_t t = random_tree(rng, round % 3 ? 0.3 : 0.0, some[round % 2]);
        if (present_taxa(t).size() < 4) continue;
        reset_nodz(t.data(), nullptr);
        edit_model m{t, nt};
        std::vector<int> internal;
        for (int v = nt + 1; v < m.top(); ++v) internal.push_back(v);
        if (!internal.empty() && rng() % 3 == 0) m.shown = internal[rng() % internal.size()];
        std::string text = "edit ]0 " + (m.shown == nt ? std::string("=") : std::to_string(m.shown));
        auto pick = [&](const std::vector<int>& from) { return from[rng() % from.size()]; };
        auto step = [&](int j, int l) {
            text += ' ';
            text += std::to_string(j);
            text += ' ';
            text += std::to_string(l);
        };
        bool rerooted = false;
        int steps = 2 + static_cast<int>(rng() % 5);
        for (int s = 0; s < steps; ++s) {
            std::vector<int> cl = m.clade(m.shown), movable, parents;
            for (int v : cl) {
                if (v != m.shown) movable.push_back(v);
                if (v >= nt && m.clade(v).size() > 1) parents.push_back(v);
            }
            unsigned kind = rng() % 10;
            taxon_list absent;
            for (int x = 0; x < nt; ++x)
                if (!m.up(x)) absent.push_back(x);
            if (kind < 4 && !movable.empty()) {
                int j = pick(movable);
                std::vector<int> to;
                for (int v : cl)
                    if (!m.inside(v, j)) to.push_back(v);
                if (to.empty()) continue;
                int l = pick(to);
                step(j, l);
                m.move(j, l);
            } else if (kind < 7 && !parents.empty()) {
                int j = pick(parents);
                std::vector<int> to = m.clade(j);
                to.erase(std::find(to.begin(), to.end(), j));
                int l = pick(to);
                step(j, l);
                reroots_before_more += rerooted;
                rerooted = rerooted || m.up(l) != j;
                m.reroot(j, l);
            } else if (kind < 8 && !absent.empty()) {
                int j = pick(absent);
                std::vector<int> to = m.clade(nt);
                int l = pick(to);
                step(j, l);
                m.insert(j, l);
            } else {
                std::vector<int> inner;
                for (int v : cl)
                    if (v >= nt) inner.push_back(v);
                if (inner.empty()) continue;
                std::vector<int> nodes = {pick(inner)};
                text += " / ";
                text += std::to_string(nodes[0]);
                if (rng() % 2) {
                    nodes.push_back(nt + static_cast<int>(rng() % static_cast<unsigned>(m.top() - nt)));
                    text += " + ";
                    text += std::to_string(nodes[1]);
                }
                reroots_before_more += rerooted;
                m.collapse(nodes);
            }
        }
        text += " ;\n";
        trees_in_mem = 0;
        stortree(t.data());
        std::string out = run(text);
        SCOPED_TRACE(text);
        EXPECT_FALSE(has(out, "does not belong") || has(out, "No node") || has(out, "malformed")) << out;
        tree_t want = from_clusters(clusters(m.t), present_taxa(m.t), false);
        tree_t got(mem_tree[0], mem_tree[0] + nodz);
        int top = want[static_cast<size_t>(nt)];
        ASSERT_EQ(got[static_cast<size_t>(nt)], top) << out;
        EXPECT_EQ(tree_t(got.begin(), got.begin() + top), tree_t(want.begin(), want.begin() + top)) << out;
        ++edits;
    }
    // many edits had steps after a rerooting that changed the tree
    EXPECT_GT(edits, 250);
    EXPECT_GT(reroots_before_more, 50);
    EXPECT_STREQ(ram_check(), "");
}
