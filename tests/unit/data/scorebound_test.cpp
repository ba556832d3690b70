// The bound of scores against every rooted tree of a few taxa, each scored
// by a plain Sankoff (or interval) pass written here: no tree may be longer
// than the bush the bound measures.
#include "data_support.h"
#include "data/scorebound.h"
#include <algorithm>
#include <functional>
#include <random>

namespace {

// Every rooted binary tree on the taxa 0..n-1, as lists of (left, right)
// joins: node n + k is the k-th join.
void each_tree(int n, const std::function<void(const std::vector<std::pair<int, int>>&)>& f)
{
    // One list shared by the whole recursion: it holds the joins made on the way to the current
    // step, and each level removes its own before trying the next pair.
    std::vector<std::pair<int, int>> joins;
    // Joins two of the remaining roots in each possible way until one is left. Independent joins
    // come in either order, so a tree can be visited more than once: 4 taxa give 6 * 3 * 1 = 18
    // visits for 15 trees. That does no harm to a maximum.
    std::function<void(std::vector<int>)> grow = [&](std::vector<int> roots) {
        if (roots.size() == 1) {
            // The callback sees the live list, which changes once it returns, so it must copy
            // whatever it wants to keep.
            f(joins);
            return;
        }
        for (size_t i = 0; i < roots.size(); ++i)
            for (size_t j = i + 1; j < roots.size(); ++j) {
                std::vector<int> next;
                for (size_t k = 0; k < roots.size(); ++k)
                    if (k != i && k != j) next.push_back(roots[k]);
                // The new node's number is taken before the join is stored; after push_back it
                // would be one too high. With 4 taxa the joins become nodes 4, 5 and 6.
                next.push_back(n + static_cast<int>(joins.size()));
                joins.push_back({roots[i], roots[j]});
                grow(next);
                joins.pop_back();
            }
    };
    std::vector<int> all(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) all[static_cast<size_t>(t)] = t;
    grow(all);
}

// Optimal length of discrete character 0 on a tree, the states limited to those observed.
double sankoff_length(const std::vector<std::pair<int, int>>& joins, int n, const std::function<int(int, int)>& cost)
{
    constexpr double INF = 1e18;
    // A bit mask of the states found in the taxa. Missing cells are left out, and a polymorphic
    // cell adds each of its states.
    uint32_t seen = 0;
    for (int t = 0; t < n; ++t)
        if (cellof(t, 0) != MISSING) seen |= cellof(t, 0);
    std::vector<std::vector<double>> v(static_cast<size_t>(n) + joins.size(), std::vector<double>(32, INF));
    // A leaf costs nothing in a state it may have and INF in the others: [02] is free in 0 and 2.
    // A missing cell is free in each observed state.
    for (int t = 0; t < n; ++t)
        for (int s = 0; s < 32; ++s)
            if (seen >> s & 1) v[static_cast<size_t>(t)][static_cast<size_t>(s)] = cellof(t, 0) == MISSING || cellof(t, 0) >> s & 1 ? 0 : INF;
    // A join refers only to nodes numbered below its own, so going through the list in order finds
    // the costs of both children ready.
    for (size_t k = 0; k < joins.size(); ++k)
        for (int s = 0; s < 32; ++s) {
            if (!(seen >> s & 1)) continue;
            double sum = 0;
            for (int child : {joins[k].first, joins[k].second}) {
                double best = INF;
                // The cost runs from the parent's state s to the child's state x, and the order
                // matters because the step matrices below need not be symmetric.
                for (int x = 0; x < 32; ++x)
                    if (seen >> x & 1) best = std::min(best, cost(s, x) + v[static_cast<size_t>(child)][static_cast<size_t>(x)]);
                sum += best;
            }
            v[static_cast<size_t>(n) + k][static_cast<size_t>(s)] = sum;
        }
    // The last join is the root, which may take whichever observed state is cheapest.
    return *std::min_element(v.back().begin(), v.back().end());
}

// Length of continuous character 0 on a tree by the interval rule, in units.
double interval_length(const std::vector<std::pair<int, int>>& joins, int n)
{
    std::vector<std::pair<double, double>> iv;
    std::vector<bool> known;
    for (int t = 0; t < n; ++t) {
        // The low 16 bits hold the lower end of the range and the high 16 bits the upper end, both
        // in thousandths.
        uint32_t cell = matrix4[t][0];
        known.push_back(!cont_missing(cell));
        iv.push_back({(cell & 0xffff) / 1000.0, (cell >> 16) / 1000.0});
    }
    double len = 0;
    for (const auto& j : joins) {
        size_t a = static_cast<size_t>(j.first), b = static_cast<size_t>(j.second);
        // A missing child adds no length and the node takes the other child's interval; if both
        // are missing the node stays unknown.
        if (!known[a] || !known[b]) {
            iv.push_back(known[a] ? iv[a] : iv[b]);
            known.push_back(known[a] || known[b]);
            continue;
        }
        auto [l1, h1] = iv[a];
        auto [l2, h2] = iv[b];
        // Separate intervals add the gap between them and leave that gap as the node's interval:
        // [5, 6] with [1, 2] adds 3 and gives [2, 5]. Overlapping ones add nothing and leave their
        // common part.
        if (h2 < l1) len += l1 - h2, iv.push_back({h2, l1});
        else if (h1 < l2) len += l2 - h1, iv.push_back({h1, l2});
        else iv.push_back({std::max(l1, l2), std::min(h1, h2)});
        known.push_back(true);
    }
    return len;
}

}  // namespace

TEST_F(ShellTest, NoTreeIsLongerThanTheBushOfTheBound)
{
    std::mt19937 rng(17);
    const char symbols[] = "0123";
    for (int round = 0; round < 60; ++round) {
        // The number of taxa and the kind both follow round % 3, so non-additive characters get 4
        // taxa, additive ones 5 and step matrices 6.
        int n = 4 + round % 3;
        int kind = round % 3;          // non-additive, additive, step matrix
        text_of args;
        args << "1 " << n;
        for (int t = 0; t < n; ++t) {
            args << " t" << t << ' ';
            int pick = static_cast<int>(rng() % 10);
            if (pick == 0) args << '?';
            else if (pick == 1) args << '[' << symbols[rng() % 2] << symbols[2 + rng() % 2] << ']';
            else args << symbols[rng() % 4];
        }
        args << ';';
        ASSERT_TRUE(read_text(args.s)) << args.s;
        int costs[32][32] = {};
        if (kind == 1) {
            init_input_stack("+ 0;");
            ASSERT_FALSE(fails([] { ccodecom(); }));
        } else if (kind == 2) {
            init_input_stack("( 0;");
            ASSERT_FALSE(fails([] { ccodecom(); }));
            ASSERT_NE(charcodes[0].costs, nullptr);
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    // The two directions are drawn separately, so costs may be asymmetric and a
                    // detour through a third state may be cheaper than the direct change. Values
                    // reach 10000, which fits the int16_t they are stored in.
                    costs[a][b] = a == b ? 0 : 1 + static_cast<int>(rng() % 10000);
                    charcodes[0].costs[a][b] = static_cast<int16_t>(costs[a][b]);
                }
        }
        auto cost = [&](int s, int x) {
            if (kind == 2) return costs[s][x];
            if (kind == 1) return std::abs(s - x);
            return s == x ? 0 : 1;
        };
        double longest = 0;
        each_tree(n, [&](const std::vector<std::pair<int, int>>& joins) {
            longest = std::max(longest, sankoff_length(joins, n, cost));
        });
        // Only an upper bound is asked for, so the bush may be longer than the longest tree.
        EXPECT_GE(bush_length(0, charcodes[0]), longest) << args.s << " kind " << kind;
    }
}

TEST_F(ShellTest, NoTreeIsLongerThanTheBushOfAContinuousCharacter)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 30; ++round) {
        int n = 4 + round % 3;
        text_of args;
        args << "1 " << n << " &[cont]\n";
        for (int t = 0; t < n; ++t) {
            args << 't' << t << ' ';
            int pick = static_cast<int>(rng() % 8);
            // Whole parts stop at 64, so even 64.999 is 64999 thousandths and fits the 16 bits of
            // each end.
            int a = static_cast<int>(rng() % 65), b = static_cast<int>(rng() % 65);
            if (pick == 0) args << '?';
            else if (pick == 1) args << std::min(a, b) << '-' << std::max(a, b);
            else args << a << '.' << static_cast<int>(rng() % 1000);
            args << '\n';
        }
        args << ';';
        // Set before the matrix is read, since interval_length takes each cell as 32 bits from
        // matrix4.
        celldim = 4;
        maxstate = 32;
        ASSERT_TRUE(read_text(args.s)) << args.s;
        double longest = 0;
        each_tree(n, [&](const std::vector<std::pair<int, int>>& joins) {
            longest = std::max(longest, interval_length(joins, n));
        });
        // The small margin absorbs rounding in the sums of thousandths held as doubles.
        EXPECT_GE(bush_length(0, charcodes[0]) + 1e-9, longest) << args.s;
    }
}
