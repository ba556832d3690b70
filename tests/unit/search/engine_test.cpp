// The inner engine: bounded insertion costs against brute force, incremental
// re-optimization against full evaluation, Wagner trees, move acceptance.
#include "data/data.h"
#include "optim/weights.h"
#include "kernels/downpass.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "search/pack/treeconv.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/surgery.h"
#include "search/swap/wagner.h"
#include "search_support.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include <cstring>
#include <random>

namespace {

// A snapshot of every set the passes leave for the nodes of a tree.
struct sets_snapshot {
    std::vector<uint32_t> cells;
    std::vector<uint16_t> costs;
    std::vector<uint32_t> ivs;
};

void add_cells(sets_snapshot& s, const uint32_t* p, int from, int to)
{
    for (int k = from; k < to; ++k) s.cells.push_back(p ? p[k] : 0);
}

// Sets of the present nodes: down and up of all (taxon 0's up only when asked:
// the branch above the outgroup is never a target of Wagner addition); final of
// internal nodes.
sets_snapshot snapshot(const short* tree, bool with_outgroup_up)
{
    bool with_finals = true;
    sets_snapshot s;
    for (int x = 0; x < hinod; ++x) {
        if (x != ntax && (!tree[x] || x == parent_of(tree, x))) continue;
        if (x == ntax) continue;
        const node_sets_rec& p = pem[x];
        add_cells(s, p.down, 0, char_cells);
        if (x || with_outgroup_up) add_cells(s, p.up, 0, char_cells);
        if (x >= ntax && with_finals) add_cells(s, p.final, 0, char_cells);
        for (int j = 0; j < num_sankoff_chars; ++j) {
            int n = indcc[sankoff_record(j)].num_states;
            for (int t = 0; t < n; ++t) {
                s.costs.push_back(wkcostmat[x].down_costs[j][t]);
                if (x || with_outgroup_up) s.costs.push_back(wkcostmat[x].branch_costs[j][t]);
                if (x >= ntax && with_finals) s.costs.push_back(wkcostmat[x].final_costs[j][t]);
            }
        }
        for (int j = 0; j < num_cont; ++j) {
            s.ivs.push_back(contmat[x].down_iv[j]);
            if (x || with_outgroup_up) s.ivs.push_back(contmat[x].up_iv[j]);
            if (x >= ntax && with_finals) s.ivs.push_back(contmat[x].final_iv[j]);
        }
    }
    return s;
}

void expect_same(const sets_snapshot& a, const sets_snapshot& b, const std::string& what)
{
    EXPECT_EQ(a.cells, b.cells) << what;
    EXPECT_EQ(a.costs, b.costs) << what;
    EXPECT_EQ(a.ivs, b.ivs) << what;
}

}  // namespace

class EngineTest : public SearchTest {
  public:
    void TearDown() override
    {
        dozolf = 0;
        konk = 3;
        use_alt_bit_searches = 2;
        SearchTest::TearDown();
    }
};

// A checker that passes reports exactly the length the insertion adds; one
// that gives up leaves the cost as it was. Under uniform weights every word
// width the processor runs is held to the same expectations.
TEST_F(EngineTest, InsertionCostsEqualBruteForce)
{
    int wide_packings = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        bool iw = seed % 4 == 0;
        pack(seed, 6 + static_cast<int>(seed % 9), 10 + static_cast<int>(seed * 3 % 25), seed % 3 != 0,
             seed % 2 == 0 || iw, iw);
        std::mt19937 rng(seed);
        int t = 1 + static_cast<int>(rng() % static_cast<unsigned>(ntax - 1));
        std::vector<int> taxa;
        for (int x = 0; x < ntax; ++x)
            if (x != t) taxa.push_back(x);
        std::vector<short> dtree = random_tree(seed + 7, taxa);
        // in search numbering (all taxa active, outgroup 0) the numbers are the data's
        std::vector<short> tree(static_cast<size_t>(hinod + 1), 0);
        for (int x = 0; x < nodz; ++x) tree[static_cast<size_t>(x)] = dtree[static_cast<size_t>(x)];
        tree[static_cast<size_t>(ntax)] = static_cast<short>(hinod - 1);
        step_checker_width widths[4] = {{"installed", insert_checker, insert_checker_union}};
        int nwidths = uniform_weights ? step_checker_widths(widths) : 1;
        if (nwidths > 1) ++wide_packings;
        double before = schoptimize(tree.data(), sch_all_sets);
        for (int x = 1; x < hinod - 1; ++x) {
            if (x == ntax || x == t || !tree[static_cast<size_t>(x)]) continue;
            // the insertion made and scored in full
            std::vector<short> joined = tree;
            joined[static_cast<size_t>(t)] = static_cast<short>(hinod - 1);
            join_at(joined.data(), t, x);
            double after = schoptimize(joined.data(), sch_score);
            for (int wi = 0; wi < nwidths; ++wi) {
                const step_checker_width& cw = widths[wi];
                schoptimize(tree.data(), sch_all_sets);
                ichk.insert_set = pem[t].down;
                ichk.target_set = pem[x].up;
                ichk.bound = NO_BOUND;
                ichk.cost = 0;
                cw.single();
                ASSERT_TRUE(ichk.within_bound) << cw.name;
                if (have_unpacked) unpacked_checker(t, x, 0);
                ASSERT_TRUE(ichk.within_bound);
                double cost = ichk.cost;
                EXPECT_NEAR(cost, after - before, 1e-9) << "seed " << seed << " branch " << x << " " << cw.name;
                // a bound below the cost gives up and leaves the cost in place
                if (!iw && cost >= 1 && !num_cont) {
                    ichk.bound = cost - 1;
                    ichk.cost = 12345;
                    cw.single();
                    if (!ichk.within_bound) EXPECT_EQ(ichk.cost, 12345) << cw.name;
                    else {
                        double packed = ichk.cost;
                        ASSERT_TRUE(have_unpacked) << "seed " << seed;
                        unpacked_checker(t, x, 0);
                        EXPECT_FALSE(ichk.within_bound) << "seed " << seed;
                        EXPECT_EQ(ichk.cost, packed);
                    }
                }
            }
            if (HasFailure()) return;
        }
    }
    // the wider words were tried on some of the packings
    EXPECT_GT(wide_packings, 0);
}

TEST_F(EngineTest, StepCheckerBoundArithmetic)
{
    build_text({"0000000000000", "0000000000000", "1111111111111", "1111111111111"});
    use_alt_bit_searches = 0;
    do_full_pack(0, 1);
    // taxon 0 against taxon 2: every field empty, 13 steps
    ichk.insert_set = pem[0].down;
    ichk.target_set = pem[2].down;
    struct row {
        double bound;
        int within;
        double cost;
    };
    // the cost is the steps counted: a fraction of the bound is room, never cost
    const row rows[] = {{13, 1, 13}, {13.5, 1, 13}, {13.999, 1, 13}, {12.9, 0, -7}, {NO_BOUND, 1, 13}, {-1, 0, -7}};
    for (const row& r : rows) {
        ichk.bound = r.bound;
        ichk.cost = -7;
        chk_insert_steps();
        EXPECT_EQ(ichk.within_bound, r.within) << r.bound;
        EXPECT_DOUBLE_EQ(ichk.cost, r.cost) << r.bound;
    }
    // nothing in common with itself: a bound of -1 still gives up at the first cell
    ichk.target_set = pem[0].down;
    ichk.bound = -1;
    chk_insert_steps();
    EXPECT_FALSE(ichk.within_bound);
    ichk.bound = 0;
    chk_insert_steps();
    EXPECT_TRUE(ichk.within_bound);
    EXPECT_EQ(ichk.cost, 0);
}

// After joins, and after clipping and re-joining elsewhere, every state set
// equals what a full evaluation of the tree leaves, with the plain node steps
// of the re-optimization and with the AVX-512 ones where the processor runs
// them. The last seeds pack hundreds of 64-bit words (several blocks of 64,
// regions that end inside a vector of eight).
TEST_F(EngineTest, IncrementalSetsEqualFullEvaluation)
{
    struct restore {
        bool was = reopt_avx512;
        ~restore() { reopt_avx512 = was; }
    } keep;
    for (unsigned run = 0; run < 2 * 34; ++run) {
        unsigned seed = run / 2 + 1;
        bool wide = run % 2;
        if (wide && !cpu_runs_avx512()) continue;
        if (seed <= 30)
            pack(seed, 5 + static_cast<int>(seed % 12), 8 + static_cast<int>(seed * 5 % 30), seed % 3 != 0, seed % 2 == 0);
        else {
            pack(seed, 10 + static_cast<int>(seed % 7), seed % 2 ? 700 : 5000, false, false);
            ASSERT_TRUE(have_64bit_cells);
        }
        reopt_avx512 = wide;
        std::string width = wide ? ", AVX-512" : ", plain";
        std::vector<short> tree(static_cast<size_t>(hinod + 1), 0);
        sch_curtree = tree.data();
        for (int i = 0; i < ntax; ++i) ladd[i] = static_cast<short>(i);
        // a random addition order after the outgroup
        std::mt19937 rng(seed);
        for (int i = ntax - 1; i > 1; --i) std::swap(ladd[i], ladd[1 + rng() % static_cast<unsigned>(i)]);
        netnit(ladd[0], ladd[1], ladd[2]);
        for (int i = 3; i < ntax; ++i) {
            int t = ladd[i];
            tree[static_cast<size_t>(t)] = tree[static_cast<size_t>(ntax)];
            // a random branch of the tree (not the root, not taxon 0)
            std::vector<int> branches;
            for (int x = 1; x < tree[static_cast<size_t>(ntax)]; ++x)
                if (x != ntax && x != t && tree[static_cast<size_t>(x)]) branches.push_back(x);
            int v = branches[rng() % branches.size()];
            join_at(tree.data(), t, v);
            reoptimize_after_move(t, -1);
            auto incremental = snapshot(tree.data(), false);
            std::vector<short> copy = tree;
            schoptimize(copy.data(), sch_all_sets);
            expect_same(incremental, snapshot(copy.data(), false), "join, seed " + std::to_string(seed) + width);
            sch_curtree = tree.data();
            if (HasFailure()) return;
        }
        // clip a subtree and join it elsewhere
        for (int round = 0; round < 6; ++round) {
            schoptimize(tree.data(), sch_all_sets);
            int c = 1 + static_cast<int>(rng() % static_cast<unsigned>(hinod - 1));
            if (c == ntax || parent_of(tree.data(), c) == ntax) continue;
            int s = sis[c];
            clip_subtree(tree.data(), c);
            reoptimize_after_move(s, c);
            std::vector<int> in_clip(static_cast<size_t>(hinod), 0);
            for (int x = 0; x < hinod; ++x)
                for (int y = x; y != ntax && y < hinod; y = parent_of(tree.data(), y)) {
                    if (y == c) in_clip[static_cast<size_t>(x)] = 1;
                    if (y == parent_of(tree.data(), y)) break;
                }
            std::vector<int> dests;
            for (int x = 1; x < hinod; ++x)
                if (x != ntax && !in_clip[static_cast<size_t>(x)] && x != parent_of(tree.data(), c) &&
                    tree[static_cast<size_t>(x)])
                    dests.push_back(x);
            if (dests.empty()) {
                join_subtree(tree.data(), c, s);
                reoptimize_after_move(s, -1);
                continue;
            }
            int x = dests[rng() % dests.size()];
            join_subtree(tree.data(), c, x);
            reoptimize_after_move(x, -1);
            auto incremental = snapshot(tree.data(), true);
            std::vector<short> copy = tree;
            schoptimize(copy.data(), sch_all_sets);
            expect_same(incremental, snapshot(copy.data(), true), "move, seed " + std::to_string(seed) + width);
            sch_curtree = tree.data();
            if (HasFailure()) return;
        }
    }
}

// A Wagner tree's score is its full evaluation, and the small matrix always
// gets its shortest length.
TEST_F(EngineTest, WagnerTreesScoreTheirFullEvaluation)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        bool iw = seed % 5 == 0;
        pack(seed, 4 + static_cast<int>(seed % 15), 10 + static_cast<int>(seed * 7 % 40), seed % 3 != 0,
             seed % 2 == 0 || iw, iw);
        std::vector<short> tree(static_cast<size_t>(hinod + 1), 0);
        wagner(tree.data(), static_cast<int>(seed));
        EXPECT_EQ(tree[static_cast<size_t>(ntax)], hinod);
        auto incremental = snapshot(tree.data(), false);
        double fits = dozolf ? calculate_tree_fits() : 0;
        std::vector<short> copy = tree;
        double full = schoptimize(copy.data(), sch_all_sets);
        expect_same(incremental, snapshot(copy.data(), false), "wagner, seed " + std::to_string(seed));
        if (iw) {
            EXPECT_NEAR(fits, full, 1e-9) << "the tallied counts give the fit, seed " << seed;
        }
        if (HasFailure()) return;
    }
    dozolf = 0;
    captured([] { vukpivot("xread 3 5 A 000 B 000 C 100 D 110 E 111 ;"); });
    schpack();
    for (int seed = 1; seed < 20; ++seed) {
        std::vector<short> tree(static_cast<size_t>(hinod + 1), 0);
        wagner(tree.data(), seed);
        EXPECT_EQ(schoptimize(tree.data(), sch_score), 3.0) << "seed " << seed;
    }
}

// The default move checker stores each new tree once, counts every applied
// move, stops at a full buffer and leaves the clipped tree as it found it.
TEST_F(EngineTest, MoveCheckerStoresEachTreeOnceAndStopsWhenFull)
{
    pack(3, 9, 20, false, false);
    std::vector<short> tree(static_cast<size_t>(hinod + 1), 0);
    wagner(tree.data(), 5);
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    // full 2: the buffer fills under implied weighting, which the checker
    // switches off for its own call only
    for (int full = 0; full < 3; ++full) {
        schoptimize(tree.data(), sch_all_sets);
        int c = -1;
        for (int x = 1; x < ntax && c < 0; ++x)
            if (parent_of(tree.data(), x) != ntax && parent_of(tree.data(), tree[static_cast<size_t>(x)]) != ntax) c = x;
        ASSERT_GE(c, 0);
        int s = sis[c];
        clip_subtree(tree.data(), c);
        reoptimize_after_move(s, c);
        std::vector<short> clipped = tree;
        std::vector<int> dests;
        for (int x = 1; x < hinod && dests.size() < 2; ++x)
            if (x != ntax && x != c && x != s && tree[static_cast<size_t>(x)] && parent_of(tree.data(), x) != parent_of(tree.data(), s) &&
                x != parent_of(tree.data(), c))
                dests.push_back(x);
        ASSERT_EQ(dests.size(), 2u);
        gooddest[0] = {100, 0, 0, 0, dests[0]};
        gooddest[1] = {100, 0, 0, 0, dests[0]};
        gooddest[2] = {100, 0, 0, 0, dests[1]};
        trees_in_mem = 0;
        empty_hash_chains();
        maxtrees = full ? 1 : 100;
        acceprearrangs = 0;
        swap_tolerance = 5;
        dozolf = full == 2;
        EXPECT_EQ(check_good_moves_multiple_trees(gooddest + 3, nullptr, c, c, s), 0);
        EXPECT_EQ(dozolf, full == 2);
        dozolf = 0;
        EXPECT_EQ(trees_in_mem, full ? 1 : 2);
        EXPECT_EQ(acceprearrangs, full ? 1 : 3);
        if (full) {
            EXPECT_EQ(swap_tolerance, full == 2 ? 0.001 : -1.0);
        }
        // the clipped node's join node is out of the tree: its own entry does not count
        int a = parent_of(tree.data(), c);
        tree[static_cast<size_t>(a)] = clipped[static_cast<size_t>(a)];
        EXPECT_EQ(tree, clipped);
        join_subtree(tree.data(), c, s);
        reoptimize_after_move(s, -1);
    }
    maxtrees = 100;
}

// Wagner trees under constraints keep every group as asked.
TEST_F(EngineTest, WagnerTreesFulfilConstraints)
{
    const char* setups[] = {
        "force + [C D E] [F G] ; constrain = ;",
        "force - [E H] [B G] ; constrain = ;",
        "force + [B H] - [E F] [C D] = (A (B H C) (D (E F G))) ; constrain = ;",
        "force = (A ((B C) D) (E (F (G H)))) ; constrain = ;",
    };
    for (const char* setup : setups) {
        captured([&] {
            vukpivot((std::string("xread 5 8 A 00000 B 10110 C 11000 D 01100 E 00111 F 10001 G 11110 H 01011 ; ") + setup)
                         .c_str());
        });
        schpack();
        ASSERT_TRUE(use_constraints) << setup;
        for (int seed = 1; seed <= 25; ++seed) {
            std::vector<short> tree(static_cast<size_t>(nodz + 1), 0);
            wagner(tree.data(), seed);
            unpack_one_tree(tree.data(), nullptr);
            EXPECT_TRUE(mono_isok(tree.data())) << setup << " seed " << seed;
        }
        end_of_search();
        wipetag(&schtag);
    }
}

// Every width of the step checkers gives the 64-bit reference's pass flag and
// cost for every bound, for one branch and for the union of two; a passing
// cost is the steps counted, whatever the bound.
TEST_F(EngineTest, EveryCheckerWidthMatchesTheReference)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        pack(seed, 12, 300 * static_cast<int>(seed), false, false);
        ASSERT_TRUE(have_64bit_cells);
        step_checker_width widths[4];
        int nwidths = step_checker_widths(widths);
        ASSERT_GE(nwidths, 2);
        std::vector<short> tree = random_tree(seed);
        tree.resize(static_cast<size_t>(hinod + 1));
        schoptimize(tree.data(), sch_all_sets);
        std::mt19937 rng(seed);
        for (int i = 0; i < 400; ++i) {
            int a = static_cast<int>(rng() % static_cast<unsigned>(hinod)), b = static_cast<int>(rng() % static_cast<unsigned>(hinod));
            int c = static_cast<int>(rng() % static_cast<unsigned>(hinod));
            if (a == ntax || b == ntax || c == ntax) continue;
            ichk.insert_set = pem[a].down;
            ichk.target_set = pem[b].up;
            ichk.bound = NO_BOUND;
            chk_insert_steps64();
            double cost = ichk.cost;
            for (double bound : {NO_BOUND, cost, cost - 1, cost + 0.5, cost + 0.999, cost - 2.5, -1.0, 0.0, cost / 2}) {
                ichk.bound = bound;
                ichk.cost = -7;
                chk_insert_steps64();
                int ref_pass = ichk.within_bound;
                double ref_cost = ichk.cost;
                if (ref_pass) {
                    ASSERT_EQ(ref_cost, cost) << "bound " << bound;
                }
                ichk.cost = -7;
                chk_insert_steps_union64(pem[a].down, pem[b].up, pem[c].up);
                int ref_union_pass = ichk.within_bound;
                double ref_union_cost = ichk.cost;
                for (int w = 0; w < nwidths; ++w) {
                    ichk.cost = -7;
                    widths[w].single();
                    ASSERT_EQ(ichk.within_bound, ref_pass) << widths[w].name << " bound " << bound << " cost " << cost;
                    ASSERT_EQ(ichk.cost, ref_cost) << widths[w].name << " bound " << bound;
                    ichk.cost = -7;
                    widths[w].on_union(pem[a].down, pem[b].up, pem[c].up);
                    ASSERT_EQ(ichk.within_bound, ref_union_pass) << widths[w].name << " union, bound " << bound;
                    if (ref_union_pass) {
                        ASSERT_EQ(ichk.cost, ref_union_cost) << widths[w].name << " union";
                    }
                }
            }
        }
    }
}
