// The whole-tree down pass at every width the processor runs, against a plain
// per-field Fitch written here, on seeded random rows and trees: the down and
// down-union rows of every internal node, each node's steps and the total.
#include "kernels/downpass.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// A node record shaped unlike the search's, so that only the offsets find the rows.
struct record {
    // The row pointers sit apart from each other behind members of other sizes, so a pass that
    // assumed a fixed layout instead of using the job's stride and offsets would read the wrong
    // memory.
    int tag;
    uint32_t* down;
    double filler;
    uint32_t* down_union;
};

// w2, w4 and w8 are running end indices, not counts, with w2 <= w4 <= w8. The pointers in recs aim
// into cells, so cells must not be resized once recs is filled, and a copied case would still
// point at the rows of the one it was copied from.
struct random_case {
    int taxa = 0, w2 = 0, w4 = 0, w8 = 0;
    std::vector<uint64_t> cells;      // 2 rows (down, union) of w8 words per node
    std::vector<record> recs;
    std::vector<short> lef, rig, list;
};

// With w2 = 3, w4 = 5 and w8 = 9, words 0 to 2 hold 2-bit fields, 3 and 4 hold 4-bit fields, and 5
// to 8 hold 8-bit fields.
int width_of(const random_case& c, int word) { return word < c.w2 ? 2 : word < c.w4 ? 4 : 8; }

random_case make_case(unsigned seed)
{
    std::mt19937 rng(seed);
    random_case c;
    c.taxa = 2 + static_cast<int>(rng() % 40);
    c.w2 = static_cast<int>(rng() % 11);
    c.w4 = c.w2 + static_cast<int>(rng() % 19);
    c.w8 = c.w4 + static_cast<int>(rng() % 13);
    // w8 stays as drawn, so words that would have held 4-bit fields become 8-bit ones.
    if (seed % 7 == 0) c.w4 = c.w2;  // an empty region
    if (c.w8 < c.w4) c.w8 = c.w4;
    // At least one word per row, so that the row addresses taken below exist even when w8 is 0.
    int nodes = 2 * c.taxa - 1, words = c.w8 > 0 ? c.w8 : 1;
    c.cells.assign(static_cast<size_t>(nodes) * 2 * static_cast<size_t>(words), 0);
    c.recs.resize(static_cast<size_t>(nodes));
    for (int v = 0; v < nodes; ++v) {
        // Node v owns rows 2v and 2v + 1: with 5 words a row, node 3 has its down row at word 30
        // and its union row at word 35.
        c.recs[static_cast<size_t>(v)] = {v, reinterpret_cast<uint32_t*>(&c.cells[static_cast<size_t>(2 * v) * static_cast<size_t>(words)]),
                                          0.5, reinterpret_cast<uint32_t*>(&c.cells[static_cast<size_t>(2 * v + 1) * static_cast<size_t>(words)])};
    }
    // terminals: one state, a few states, or missing (all states) per field
    for (int t = 0; t < c.taxa; ++t)
        for (int k = 0; k < c.w8; ++k) {
            int width = width_of(c, k);
            uint64_t word = 0;
            for (int f = 0; f < 64 / width; ++f) {
                uint64_t all = (1ull << width) - 1, set;
                unsigned r = rng() % 10;
                // About one field in ten is missing and two in ten are a random subset. The bit
                // or-ed into the subset keeps it from being empty, so an empty intersection
                // further up means that two real state sets are disjoint.
                if (r == 0) set = all;
                else if (r < 3) set = (rng() & all) | (1ull << (rng() % static_cast<unsigned>(width)));
                else set = 1ull << (rng() % static_cast<unsigned>(width));
                word |= set << (width * f);
            }
            c.cells[static_cast<size_t>(2 * t) * static_cast<size_t>(words) + static_cast<size_t>(k)] = word;
        }
    // a random binary tree: join two random roots until one is left
    c.lef.assign(static_cast<size_t>(nodes), -1);
    c.rig.assign(static_cast<size_t>(nodes), -1);
    std::vector<int> roots;
    for (int t = 0; t < c.taxa; ++t) roots.push_back(t);
    // Each turn takes two roots away and puts one back, so the taxa - 1 turns leave one. Numbers
    // are handed out downwards, which makes node number taxa the root of the whole tree.
    for (int v = nodes - 1; v >= c.taxa; --v) {
        size_t i = rng() % roots.size();
        int a = roots[i];
        roots.erase(roots.begin() + static_cast<long>(i));
        size_t j = rng() % roots.size();
        int b = roots[j];
        roots[j] = v;
        c.lef[static_cast<size_t>(v)] = static_cast<short>(a);
        c.rig[static_cast<size_t>(v)] = static_cast<short>(b);
    }
    // internal nodes, root first, children after their parents
    c.list.push_back(static_cast<short>(roots[0]));
    // Goes by index because the list grows while it is being walked, which could invalidate
    // iterators.
    for (size_t i = 0; i < c.list.size(); ++i)
        for (int d : {c.lef[static_cast<size_t>(c.list[i])], c.rig[static_cast<size_t>(c.list[i])]})
            if (d >= c.taxa) c.list.push_back(static_cast<short>(d));
    return c;
}

// The job only borrows the arrays of c, so c must outlive it. A null node_steps asks for the total
// alone.
downpass_job job_of(random_case& c, int* node_steps)
{
    downpass_job j;
    j.base = reinterpret_cast<const char*>(c.recs.data());
    j.stride = sizeof(record);
    j.down_at = offsetof(record, down);
    j.union_at = offsetof(record, down_union);
    j.list = c.list.data();
    j.count = static_cast<int>(c.list.size());
    j.lef = c.lef.data();
    j.rig = c.rig.data();
    j.w2 = c.w2;
    j.w4 = c.w4;
    j.w8 = c.w8;
    j.node_steps = node_steps;
    return j;
}

// Plain Fitch, one field at a time.
long plain_fitch(random_case& c, std::vector<int>& node_steps)
{
    long total = 0;
    // The list has parents first, so walking it backwards finishes both children before their
    // parent reads them.
    for (size_t i = c.list.size(); i-- > 0;) {
        int v = c.list[i];
        const uint64_t* a = reinterpret_cast<const uint64_t*>(c.recs[static_cast<size_t>(c.lef[static_cast<size_t>(v)])].down);
        const uint64_t* b = reinterpret_cast<const uint64_t*>(c.recs[static_cast<size_t>(c.rig[static_cast<size_t>(v)])].down);
        uint64_t* d = reinterpret_cast<uint64_t*>(c.recs[static_cast<size_t>(v)].down);
        uint64_t* du = reinterpret_cast<uint64_t*>(c.recs[static_cast<size_t>(v)].down_union);
        for (int k = 0; k < c.w8; ++k) {
            int width = width_of(c, k);
            uint64_t all = (1ull << width) - 1, dw = 0, uw = 0;
            for (int f = 0; f < 64 / width; ++f) {
                uint64_t x = a[k] >> (width * f) & all, y = b[k] >> (width * f) & all;
                uint64_t down = x & y, uni = x | y;
                // Width 4: 0011 and 0110 share a state, giving down 0010 and union 0111 at no
                // cost. 0001 and 0100 share none, giving down 0101, a union row field of 1111 and
                // one step.
                if (!down) {
                    down = uni;
                    uni = all;
                    ++node_steps[static_cast<size_t>(v)];
                    ++total;
                }
                dw |= down << (width * f);
                uw |= uni << (width * f);
            }
            d[k] = dw;
            du[k] = uw;
        }
    }
    return total;
}

// Terminals are numbered below taxa, so everything from word 2 * taxa * words on belongs to
// internal nodes. Returning a copy lets the expected rows survive the scrambling of cells.
std::vector<uint64_t> internal_rows(const random_case& c)
{
    size_t words = static_cast<size_t>(c.w8 > 0 ? c.w8 : 1);
    return std::vector<uint64_t>(c.cells.begin() + static_cast<long>(2 * static_cast<size_t>(c.taxa) * words), c.cells.end());
}

}  // namespace

TEST(DownpassTest, EveryWidthEqualsPlainFitch)
{
    downpass_width widths[3];
    int nwidths = downpass_widths(widths);
    ASSERT_GE(nwidths, 1);
    EXPECT_STREQ(widths[0].name, "64-bit");
    for (unsigned seed = 1; seed <= 60; ++seed) {
        random_case c = make_case(seed);
        std::vector<int> expect_steps(c.lef.size(), 0);
        // This writes its rows into c itself, so they have to be copied out before any pass runs
        // on the same case.
        long expect = plain_fitch(c, expect_steps);
        std::vector<uint64_t> expect_rows = internal_rows(c);
        for (int w = 0; w < nwidths; ++w) {
            // scramble the internal rows first: the pass must write every word
            std::fill(c.cells.begin() + static_cast<long>(2 * static_cast<size_t>(c.taxa) * static_cast<size_t>(c.w8 > 0 ? c.w8 : 1)),
                      c.cells.end(), 0x5a5a5a5a5a5a5a5aull);
            // Starting from 3 rather than 0 shows that a pass adds to the counts it is given
            // instead of overwriting them.
            std::vector<int> steps(c.lef.size(), 3);
            EXPECT_EQ(widths[w].pass(job_of(c, steps.data())), expect) << widths[w].name << " seed " << seed;
            for (size_t v = static_cast<size_t>(c.taxa); v < steps.size(); ++v)
                ASSERT_EQ(steps[v] - 3, expect_steps[v]) << widths[w].name << " seed " << seed << " node " << v;
            ASSERT_EQ(internal_rows(c), expect_rows) << widths[w].name << " seed " << seed;
            // Runs again over the finished rows: the total must not depend on what they held or on
            // steps being recorded.
            EXPECT_EQ(widths[w].pass(job_of(c, nullptr)), expect) << widths[w].name << " without node steps";
        }
    }
}
