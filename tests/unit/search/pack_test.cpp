// Packing of the data for searches: classes, codes, weight classes, and the
// full evaluation of packed trees against a plain per-character optimization.
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/strategy/sectors.h"
#include "search/swap/swappers.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"
#include "search_support.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include <random>

namespace {

// Reads one packed field of a terminal. The shift is done before the mask, so the field must lie
// wholly inside the given cell, with bit + width at most 32; callers split longer offsets into
// cell and bit first.
uint32_t field_of(int taxon, int cell, int bit, int width)
{
    // Width 32 needs its own case, because shifting a 32-bit one by 32 is undefined. Width 4 gives
    // the mask 15.
    uint32_t mask = width == 32 ? 0xffffffffu : (1u << width) - 1;
    return pem[taxon].down[cell] >> bit & mask;
}

}  // namespace

TEST_F(SearchTest, UninformativeCharacterLeftOutAndTreeScores)
{
    build_text({"000", "000", "100", "110", "111"});
    // Character 2 has state 1 in taxon 4 alone, so it costs one step on every tree. Equal bounds
    // mark it as uninformative; its step then moves to step_lag, and the score of 3 below is two
    // packed steps plus that one.
    charcodes[2].minsteps = charcodes[2].maxsteps = 1;
    use_alt_bit_searches = 0;
    do_full_pack(0, 1);
    EXPECT_EQ(step_lag, 1);
    EXPECT_EQ(packed_place[2].cell, -1);
    EXPECT_EQ(nc2cells, 1);
    auto tree = text_tree("(0,(1,(2,(3,4))))");
    EXPECT_EQ(schoptimize(tree.data(), sch_score), 3.0);
    EXPECT_EQ(reference_length(tree), 3.0);
}

// Reads the cells as 4-bit fields from the low end: characters 0 and 1, two fields for additive
// character 2, then character 3. Taxon 5 (0212) gives 1, F, 1, 2, 4. State 2 of character 1 occurs
// in that taxon alone, so it is written as F and its step is counted in step_lag.
TEST_F(SearchTest, WorkedExampleOfThePackingComment)
{
    test_char add;
    add.additive = true;
    build_text({"0000", "0000", "1011", "1121", "1122", "0212"}, {{}, {}, add, {}});
    use_alt_bit_searches = 2;
    do_full_pack(0, 1);
    EXPECT_EQ(nc2cells, 0);
    EXPECT_EQ(nc4cells, 2);
    EXPECT_EQ(step_lag, 1);
    const uint32_t expect[] = {0xFFF11111u, 0xFFF11111u, 0xFFF22112u, 0xFFF22222u, 0xFFF42222u, 0xFFF421F1u};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(pem[t].down[0], expect[t]) << "taxon " << t;
        // Five fields fit in the first cell, so the second holds filler, all ones like a missing
        // entry.
        EXPECT_EQ(pem[t].down[1], 0xffffffffu);
    }
    // Unused fields need a minimum of zero. Character 3 has three states and so needs two steps;
    // the binary fields need one each.
    const int mins[] = {1, 1, 1, 1, 2, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(indcc[i].min_steps, mins[i]) << "record " << i;
}

TEST_F(SearchTest, AdditiveAndNonadditiveCodes)
{
    test_char add;
    add.additive = true;
    // c0 additive 0-3; c1 non-additive {0,5,9} (each state in two taxa)
    build_text({"00", "05", "25", "39", "39", "00", "15"}, {add, {}});
    use_alt_bit_searches = 0;
    do_full_pack(0, 1);
    // Four ordered states make three binary fields, one for each boundary between neighbouring
    // states. The highest boundary comes first: state 2 is not above 2 but is above 1 and above 0,
    // hence 1, 2, 2.
    const packed_place_rec& a = packed_place[0];
    EXPECT_EQ(a.nfields, 3);
    int width = a.size_class == 0 ? 2 : 4;
    // taxon 2 is in state 2: one field in binary state 0, two in binary state 1
    std::vector<uint32_t> got;
    // The offset may run past the end of a cell: from bit 28 with width 4, field 1 starts at 32,
    // which is bit 0 of the next cell.
    for (int f = 0; f < 3; ++f) got.push_back(field_of(2, a.cell + (a.bit + f * width) / 32, (a.bit + f * width) % 32, width));
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 2}));
    const packed_place_rec& b = packed_place[1];
    // States are stored by rank among those present, not by value: 0, 5 and 9 become bits 0, 1 and
    // 2, read as 1, 2 and 4.
    EXPECT_EQ(b.size_class, 1);
    EXPECT_EQ(field_of(0, b.cell, b.bit, 4), 1u);
    EXPECT_EQ(field_of(1, b.cell, b.bit, 4), 2u);
    EXPECT_EQ(field_of(3, b.cell, b.bit, 4), 4u);
}

TEST_F(SearchTest, FitchLikeStepMatrixPacksAsNonadditiveWithWeightRestored)
{
    test_char sm;
    // All changes cost the same 2, so the matrix amounts to an unordered character with weight 2.
    // Three states need at least two changes, which gives minsteps 4.
    sm.costs = {{0, 2, 2}, {2, 0, 2}, {2, 2, 0}};
    build_text({"0", "0", "1", "1", "2", "2"}, {sm});
    charcodes[0].minsteps = 4;
    charcodes[0].maxsteps = 8;
    do_full_pack(0, 1);
    EXPECT_EQ(packed_place[0].size_class, 1);
    // The factor 2 must stay in the packed record and not in the character's own weight, or a
    // later packing would multiply it again.
    EXPECT_EQ(charcodes[0].weight, 1);
    EXPECT_EQ(indcc[packed_place[0].record].weight, 2);
    auto tree = text_tree("(0,(1,(2,(3,(4,5)))))");
    EXPECT_EQ(schoptimize(tree.data(), sch_score), reference_length(tree));
}

// The first matrix reduces to an unordered character with a multiplied weight, while the second
// has unequal costs and stays a step matrix, which the requested option refuses. The error must
// leave the first weight at 1.
TEST_F(SearchTest, WeightsComeBackWhenPackingFails)
{
    test_char fitchlike, true_matrix;
    fitchlike.costs = {{0, 2, 2}, {2, 0, 2}, {2, 2, 0}};
    true_matrix.costs = {{0, 1, 3}, {1, 0, 1}, {3, 1, 0}};
    build_text({"00", "00", "11", "11", "22", "22"}, {fitchlike, true_matrix});
    for (int c = 0; c < 2; ++c) {
        // The bounds differ so that the characters count as informative and are not dropped before
        // the refusal.
        charcodes[c].minsteps = 2;
        charcodes[c].maxsteps = 6;
    }
    user_wants_ands = 1;
    std::string out = captured([] { EXPECT_TRUE(fails([] { do_full_pack(0, 1); })); });
    // The option is a global, so it is cleared before the checks.
    user_wants_ands = 0;
    EXPECT_NE(out.find("Sorry, \"bbreak:inters\" is invalid for Sankoff/continuous characters"), std::string::npos);
    EXPECT_EQ(weights_multiplied, 0);
    EXPECT_EQ(charcodes[0].weight, 1);
}

TEST_F(SearchTest, WeightClassesStandOrGiveWay)
{
    // Each row lists the character weights, then the expected uniform flag, individual-weights
    // flag and number of 2-bit cells. Four equal weights of 3 are still not expected to count as
    // uniform, unlike eighteen weights of 1.
    struct row {
        std::vector<int> weights;
        int uniform, individual, cells;
    };
    const row cases[] = {
        {std::vector<int>(18, 1), 1, 0, 2},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2}, 0, 0, 2},
        {{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59}, 0, 1, 2},
        {{3, 3, 3, 3}, 0, 1, 2},
    };
    for (const row& r : cases) {
        std::vector<std::string> rows(4, "");
        std::vector<test_char> specs;
        for (int w : r.weights) {
            // Every character splits taxa 0 and 1 from 2 and 3, which costs one step on the tree
            // below. The weighted length is thus the sum of the weights: 18, 24, 440 and 12 for
            // the four cases.
            rows[0] += '0';
            rows[1] += '0';
            rows[2] += '1';
            rows[3] += '1';
            test_char tc;
            tc.weight = w;
            specs.push_back(tc);
        }
        build_text(rows, specs);
        use_alt_bit_searches = 2;
        do_full_pack(0, 1);
        EXPECT_EQ(uniform_weights, r.uniform);
        EXPECT_EQ(store_individual_weights, r.individual);
        EXPECT_EQ(nc2cells, r.cells);
        auto tree = text_tree("(0,(1,(2,3)))");
        EXPECT_EQ(schoptimize(tree.data(), sch_score), reference_length(tree));
    }
}

// Every kind of character, every weighting: the packed score of random trees
// equals the plain optimization character by character.
TEST_F(SearchTest, PackedScoreEqualsReferenceOnRandomData)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        // Gives 4 to 16 taxa; the number of characters below runs from 5 to 44. Everything derives
        // from the seed, so a failure can be repeated from the seed in its message.
        int taxa = 4 + static_cast<int>(seed % 13);
        random_matrix(seed, taxa, 5 + static_cast<int>(seed * 7 % 40), cells, specs, seed % 3 != 0, seed % 2 == 0);
        build(cells, specs);
        use_alt_bit_searches = seed % 4 ? 2 : 0;
        do_full_pack(0, 1);
        for (unsigned k = 0; k < 5; ++k) {
            auto tree = random_tree(seed * 100 + k);
            // The packed score needs search numbering and the reference needs data numbering, so
            // the original tree is kept beside the converted one.
            auto stree = to_search(tree);
            double packed = schoptimize(stree.data(), sch_all_sets);
            EXPECT_NEAR(packed, reference_length(tree), 1e-9) << "seed " << seed << " tree " << k;
        }
    }
}

// The packed cells of every terminal decode back to its recoded states.
TEST_F(SearchTest, PackedCellsDecodeToTheOriginalStates)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        random_matrix(seed, 8, 30, cells, specs, seed % 2, false);
        build(cells, specs);
        do_full_pack(0, 1);
        for (int c = 0; c < nc; ++c) {
            const packed_place_rec& p = packed_place[c];
            // A negative cell marks a character left out of the packing. Additive characters are
            // split at state boundaries, so their fields do not hold the observed states and
            // cannot be decoded this way.
            if (p.cell < 0 || specs[static_cast<size_t>(c)].additive) continue;
            uint32_t present = charcodes[c].present;
            int width = p.size_class == 0 ? 2 : p.size_class == 1 ? 4 : p.size_class == 2 ? 8 : 16;
            if (p.size_class > 2) continue;
            for (int t = 0; t < nt; ++t) {
                uint32_t v = cells[static_cast<size_t>(t)][static_cast<size_t>(c)];
                // A non-additive character repeats the same states in each of its consecutive
                // fields, so every one must decode alike.
                for (int copy = 0; copy < p.nfields * p.copies; ++copy) {
                    int b = p.bit + copy * width;
                    uint32_t f = field_of(t, p.cell + b / 32, b % 32, width);
                    if (v == TMISS) {
                        EXPECT_EQ(f, (1u << width) - 1);
                        continue;
                    }
                    // A taxon whose states are all outside the present set has nothing to compare.
                    if (!(v & present)) continue;
                    uint32_t decoded = 0;
                    int rank = 0;
                    // Undoes the ranking by walking the present states upwards. With 0, 5 and 9
                    // present, a field of 4 has rank bit 2 set and decodes to state 9. Several set
                    // bits rebuild a polymorphic entry.
                    for (int s = 0; s < 32; ++s)
                        if (present >> s & 1) {
                            if (f >> rank & 1) decoded |= 1u << s;
                            ++rank;
                        }
                    EXPECT_EQ(decoded, v & present) << "seed " << seed << " char " << c << " taxon " << t;
                }
            }
        }
    }
}

namespace {

// Implied-weighting fit of a tree, character by character (additive
// characters field by field, as the packing splits them).
double reference_fit(const std::vector<short>& tree, double K)
{
    double fit = 0;
    // Homoplasy of zero or less adds nothing. With K = 3, one extra step costs 0.25 and two cost
    // 0.4, so the curve is not linear and extra steps must be grouped exactly as the packing
    // groups them.
    auto F = [K](double h) { return h > 0 ? h / (h + K) : 0.0; };
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active || !r.weight) continue;
        if (r.cont) {
            if (r.contmin == r.contmax) continue;
            long len = reference_char_steps(tree, c);
            // Lengths are in thousandths. The small addition keeps a minimum stored slightly below
            // its decimal value, such as just under 1.234, from being cut to 1233.
            int minlen = static_cast<int>((r.contmin + 0.00001) * 1000);
            fit += r.weight * F((len - minlen) / 1000.0);
            continue;
        }
        // With equal bounds there is no homoplasy on any tree.
        if (r.minsteps == r.maxsteps) continue;
        // A two-state additive character has a single boundary, so it needs no splitting and takes
        // the general path below.
        if (r.additive && !r.sankoff && r.nstates >= 3) {
            uint32_t present = r.present;
            int lo = __builtin_ctz(present), hi = 31 - __builtin_clz(present);
            for (int b = lo; b < hi; ++b) {
                std::vector<uint32_t> saved;
                for (int t = 0; t < nt; ++t) {
                    uint32_t v = matrix4[t][c];
                    // Saved before the missing check, so that the entries stay aligned with the
                    // taxon index when they are put back.
                    saved.push_back(v);
                    if (v == TMISS) continue;
                    uint32_t nv = 0;
                    // Bit 1 means some state lies at or below the boundary, bit 2 that some state
                    // lies above it. An entry with states 1 and 2 becomes 2 at b = 0, 3 at b = 1
                    // and 1 at b = 2.
                    if (__builtin_ctz(v) <= b) nv |= 1;
                    if (31 - __builtin_clz(v) > b) nv |= 2;
                    matrix4[t][c] = nv;
                }
                // The recoded column is measured as an unordered character. Both the flag and the
                // column are shared data and must be restored before the next boundary, which
                // reads the original states again.
                charcodes[c].additive = 0;
                long s = reference_char_steps(tree, c);
                charcodes[c].additive = 1;
                for (int t = 0; t < nt; ++t) matrix4[t][c] = saved[static_cast<size_t>(t)];
                // One step is the minimum for a field with states on both sides of its boundary.
                fit += r.weight * F(static_cast<double>(s - 1));
            }
            continue;
        }
        long s = reference_char_steps(tree, c);
        // Step-matrix lengths are divided by the cheapest change, so homoplasy counts changes:
        // length 6 over a minimum of 4 at cost 2 gives 1.
        double unit = r.sankoff ? r.mincost : 1;
        fit += r.weight * F((s - r.minsteps) / unit);
    }
    return fit;
}

}  // namespace

TEST_F(SearchTest, ImpliedWeightingFitEqualsReference)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        int taxa = 5 + static_cast<int>(seed % 11);
        random_matrix(seed, taxa, 10 + static_cast<int>(seed * 7 % 30), cells, specs, seed % 3 != 0, seed % 2 == 0,
                      true);
        build(cells, specs);
        // Weighting and its constant are set before packing, because packing fills the fit tables
        // from them.
        dozolf = 1;
        konk = seed % 2 ? 3.0 : 7.5;
        do_full_pack(0, 1);
        for (unsigned k = 0; k < 4; ++k) {
            auto tree = random_tree(seed * 100 + k);
            auto stree = to_search(tree);
            EXPECT_NEAR(schoptimize(stree.data(), sch_inner_sets), reference_fit(tree, konk), 1e-9) << "seed " << seed;
        }
        dozolf = 0;
    }
}

// State 2 of the second character occurs in one taxon, giving one base step that carries no
// penalty. The table at s steps is therefore (s - 1) / (s - 1 + 3), and fitdif[s] is the gain from
// s to s + 1, such as 0.4 - 0.25 = 0.15.
TEST_F(SearchTest, FitTablesStartAfterTheBaseSteps)
{
    build_text({"00", "00", "11", "11", "12"});
    dozolf = 1;
    konk = 3;
    do_full_pack(0, 1);
    // Cleared before the assertion, which would leave the test at once on failure.
    dozolf = 0;
    ASSERT_EQ(bassteps, 1);
    EXPECT_EQ(fitf[0], 0);
    EXPECT_EQ(fitf[1], 0);
    EXPECT_DOUBLE_EQ(fitf[2], 0.25);
    EXPECT_DOUBLE_EQ(fitf[3], 0.4);
    EXPECT_DOUBLE_EQ(fitdif[1], 0.25);
    EXPECT_DOUBLE_EQ(fitdif[2], 0.15);
}

// The matrix read by "xread" and a tree read by "tread", packed with the trees
// in memory: the tree converted to search numbering scores its length.
TEST_F(SearchTest, ReadDataPackedWithTheTreesInMemory)
{
    captured([] { vukpivot("xread 3 5 A 000 B 000 C 100 D 110 E 111 ; tread (A (B (C (D E)))) ;"); });
    ASSERT_EQ(nt, 5);
    ASSERT_EQ(trees_in_mem, 1);
    // Packing also renumbers the trees in memory, so mem_tree[0] is scored below without
    // to_search.
    schpack();
    EXPECT_EQ(trees_are_packed, 1);
    EXPECT_EQ(step_lag, 1);
    EXPECT_EQ(schoptimize(mem_tree[0], sch_score), 3.0);
    wipetag(&schtag);
}

// The packed search evaluation and the optimization subsystem's packed passes
// give the same score for the same tree, under equal and implied weights.
TEST_F(SearchTest, SearchScoreEqualsOptimizationScore)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        int taxa = 4 + static_cast<int>(seed % 11);
        bool iw = seed % 3 == 0;
        random_matrix(seed, taxa, 6 + static_cast<int>(seed * 7 % 30), cells, specs, seed % 4 != 0, seed % 2 == 0, iw);
        build(cells, specs);
        dozolf = iw;
        konk = 5;
        for (unsigned k = 0; k < 3; ++k) {
            auto tree = random_tree(seed * 10 + k);
            // The optimization memory is rebuilt for every tree and scores it in data numbering
            // first; the search packing is then made for the same data and released at the end of
            // the pass.
            wipetag(&opttag);
            set_all_charcodes();
            optmem();
            double expected = packdownpass(tree.data());
            do_full_pack(0, 1);
            auto stree = to_search(tree);
            EXPECT_NEAR(schoptimize(stree.data(), sch_score), expected, 1e-9) << "seed " << seed << (iw ? " implied" : "");
            wipetag(&schtag);
        }
        dozolf = 0;
        konk = 3;
    }
}

// The length of each continuous character is that of the tree last evaluated,
// under every weighting: summed with the weights, it is the tree's continuous
// length. Under equal weights it once ran on from pass to pass, past an int in
// long searches and fusings.
TEST_F(SearchTest, ContinuousLengthsAreThoseOfTheLastTree)
{
    // Counts the data sets that really have continuous characters, so that the final check fails
    // if nearly all seeds were skipped.
    int with_continuous = 0;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        random_matrix(seed, 5 + static_cast<int>(seed % 10), 12 + static_cast<int>(seed % 9), cells, specs, seed % 2 == 0, true);
        build(cells, specs);
        do_full_pack(0, 1);
        if (!num_cont) continue;
        ++with_continuous;
        // Six trees are scored on one packing, so a length carried over from an earlier tree would
        // show as a sum that is too large.
        for (unsigned k = 0; k < 6; ++k) {
            auto stree = to_search(random_tree(seed * 100 + k));
            schoptimize(stree.data(), sch_all_sets);
            double sum = 0;
            for (int j = 0; j < num_cont; ++j) sum += static_cast<double>(contcodes[j].len) * static_cast<uint32_t>(contcodes[j].weight);
            EXPECT_NEAR(sum, continuous_length, 1e-6) << "seed " << seed << " tree " << k;
        }
    }
    EXPECT_GT(with_continuous, 10);
}
