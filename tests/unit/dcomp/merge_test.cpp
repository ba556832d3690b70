// The state lists of merged characters: the shift reordering, the reordering
// by the second data set's order (which keeps the first data set's unpaired
// states after the second's), and the renumbering of cells through a list.
#include "dcomp/merge.h"
#include "data/data.h"
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

using pairs = std::vector<std::pair<int, int>>;

std::vector<signed char> list_of(const pairs& p)
{
    std::vector<signed char> l;
    for (auto [a, b] : p) {
        l.push_back(static_cast<signed char>(a));
        l.push_back(static_cast<signed char>(b));
    }
    l.resize(64, -1);
    return l;
}

pairs pairs_of(const std::vector<signed char>& l)
{
    pairs p;
    for (int k = 0; k < merged_pairs(l); ++k) p.push_back({l[static_cast<size_t>(2 * k)], l[static_cast<size_t>(2 * k + 1)]});
    return p;
}

TEST(DcompStateLists, Reorderings)
{
    struct row {
        pairs in, shifted, by_second;
    };
    const row rows[] = {
        // 0 1 2 in the first are 2 3 4 in the second, which also has 0 and 1
        {{{0, 2}, {1, 3}, {2, 4}, {-1, 0}, {-1, 1}},
         {{-1, 0}, {-1, 1}, {0, 2}, {1, 3}, {2, 4}},
         {{-1, 0}, {-1, 1}, {0, 2}, {1, 3}, {2, 4}}},
        // opposite directions, a state of the first without partner kept last
        {{{0, 2}, {1, 1}, {2, 0}, {3, -1}}, {{0, 2}, {1, 1}, {2, 0}, {3, -1}}, {{2, 0}, {1, 1}, {0, 2}, {3, -1}}},
        // the first pair not shifted up: nothing moves
        {{{0, 0}, {1, 2}, {2, 1}}, {{0, 0}, {1, 2}, {2, 1}}, {{0, 0}, {2, 1}, {1, 2}}},
    };
    for (const row& r : rows) {
        auto l = list_of(r.in);
        easy_add_reordering(l);
        EXPECT_EQ(pairs_of(l), r.shifted);
        l = list_of(r.in);
        reorder_by_second(l);
        EXPECT_EQ(pairs_of(l), r.by_second);
    }
    // a full list of leading pairs stays as it is
    pairs full;
    for (int k = 0; k < 32; ++k) full.push_back({k, (k + 1) % 32});
    auto l = list_of(full);
    easy_add_reordering(l);
    EXPECT_EQ(pairs_of(l), full);
}

TEST(DcompStateLists, CellsTakeTheMergedNumbers)
{
    // merged states: 0 = second's 0, 1 = first's 0 and second's 2, 2 = first's 1, 3 = first's 2 and second's 1
    const auto l = list_of({{-1, 0}, {0, 2}, {1, -1}, {2, 1}});
    struct row {
        uint32_t a, b, na, nb;
    };
    const row rows[] = {
        {0x1, 0x4, 0x2, 0x2},            // the same state under two numbers
        {0x5, 0x3, 0xa, 0x9},            // polymorphic cells
        {0x2, 0x8, 0x4, MISSING},        // a state the list does not hold becomes missing
        {MISSING, 0x1, MISSING, 0x1},
    };
    for (const row& r : rows) {
        uint32_t na, nb;
        renumber_cells(l, merged_pairs(l), r.a, r.b, na, nb);
        EXPECT_EQ(na, r.na) << r.a;
        EXPECT_EQ(nb, r.nb) << r.b;
    }
}

}  // namespace
