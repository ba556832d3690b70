// The graft of an exclusive sector's resolution into a base tree, against
// trees built from clade sets: a base tree, a sector in it (a clade and the
// subtrees below it that stand as terminals), a new resolution of the sector
// and that tree collapsed outside the sector as a task sends it; grafting the
// collapsed tree into the base must give the tree with the new resolution.
#include "data/data_support.h"
#include "parallel/parallel.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

using clade = uint32_t;                   // taxa as bits
using clades = std::set<clade>;

// The parent array (data numbering, canonical) of a set of clades that holds
// the root (every taxon).
std::vector<short> tree_of(const clades& cs)
{
    std::vector<clade> order(cs.begin(), cs.end());
    std::sort(order.begin(), order.end(), [](clade a, clade b) { return __builtin_popcount(a) > __builtin_popcount(b); });
    std::vector<short> tree(static_cast<size_t>(nodz), 0);
    auto smallest_above = [&](clade c, size_t before) {
        int best = -1;
        for (size_t i = 0; i < before; ++i)
            if ((order[i] & c) == c && order[i] != c) best = static_cast<int>(i);
        return best;
    };
    for (size_t i = 1; i < order.size(); ++i) tree[static_cast<size_t>(nt) + i] = static_cast<short>(nt + smallest_above(order[i], i));
    for (int t = 0; t < nt; ++t) {
        int best = smallest_above(clade{1} << t, order.size());
        tree[static_cast<size_t>(t)] = static_cast<short>(nt + best);
    }
    tree[static_cast<size_t>(nt)] = static_cast<short>(nt + order.size());
    reset_nodz(tree.data(), nullptr);
    return tree;
}

clades clades_of(const std::vector<short>& tree)
{
    clades cs;
    int top = tree[static_cast<size_t>(nt)];
    std::vector<clade> below(static_cast<size_t>(top), 0);
    for (int t = 0; t < nt; ++t)
        for (int x = t; x != nt; x = tree[static_cast<size_t>(x)]) below[static_cast<size_t>(tree[static_cast<size_t>(x)])] |= clade{1} << t;
    for (int x = nt; x < top; ++x) cs.insert(below[static_cast<size_t>(x)]);
    return cs;
}

// A random binary resolution of units (disjoint clades) into cs, the clade
// of all of them not included.
void resolve(std::vector<clade> units, std::mt19937& rng, clades& cs)
{
    while (units.size() > 2) {
        std::shuffle(units.begin(), units.end(), rng);
        clade joined = units[units.size() - 1] | units[units.size() - 2];
        units.pop_back();
        units.back() = joined;
        cs.insert(joined);
    }
}

struct GraftTest : ShellTest {};

TEST_F(GraftTest, TheGraftGivesTheBaseWithTheSectorsNewResolution)
{
    const int taxa = 16;
    text_of text;
    text << 1 << " " << taxa << "\n";
    for (int t = 0; t < taxa; ++t) text << "t" << t << " 0\n";
    text << ";";
    ASSERT_TRUE(read_text(text.s));
    ASSERT_EQ(nt, taxa);
    std::mt19937 rng(7);
    const clade all = (clade{1} << taxa) - 1;
    int grafted = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // the base: taxon 0 beside a random resolution of the others
        clades base{all, all & ~clade{1}};
        std::vector<clade> singles;
        for (int t = 1; t < taxa; ++t) singles.push_back(clade{1} << t);
        resolve(singles, rng, base);
        // the sector: a clade of at least 4 taxa, below it subtrees taken whole
        std::vector<clade> candidates;
        for (clade c : base)
            if (__builtin_popcount(c) >= 4 && c != all) candidates.push_back(c);
        clade top = candidates[rng() % candidates.size()];
        std::vector<clade> units;
        std::vector<clade> pending{top};
        clades inside;                    // the sector's clades below its top
        while (!pending.empty()) {
            clade c = pending.back();
            pending.pop_back();
            if (c != top) inside.insert(c);
            for (clade d : base) {
                if ((d & c) != d || d == c) continue;
                bool child = true;
                for (clade e : base)
                    if ((e & c) == e && e != c && (d & e) == d && d != e) child = false;
                if (!child) continue;
                if (__builtin_popcount(d) >= 2 && rng() % 3 == 0) units.push_back(d);
                else pending.push_back(d);
            }
            for (int t = 0; t < taxa; ++t) {
                clade s = clade{1} << t;
                if (!(s & c)) continue;
                bool direct = true;
                for (clade e : base)
                    if ((e & c) == e && e != c && (e & s)) direct = false;
                if (direct) units.push_back(s);
            }
        }
        if (units.size() < 3) continue;
        // the task's tree: the sector resolved anew
        clades task;
        for (clade c : base)
            if (!inside.count(c)) task.insert(c);
        clades fresh;
        resolve(units, rng, fresh);
        task.insert(fresh.begin(), fresh.end());
        // what the task sends: its tree with everything outside the sector collapsed
        clades sent{all, top};
        sent.insert(fresh.begin(), fresh.end());
        std::vector<short> b = tree_of(base), n = tree_of(sent), out(static_cast<size_t>(nodz), 0);
        replace_sector_resolution(out.data(), b.data(), n.data());
        ASSERT_EQ(clades_of(out), task) << "trial " << trial;
        ++grafted;
    }
    EXPECT_GT(grafted, 100);
}

}  // namespace
