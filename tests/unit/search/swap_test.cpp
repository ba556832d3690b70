// Branch swapping against brute force: the trees TBR and SPR end with have no
// shorter neighbour, collecting finds every equally short neighbour (each
// once collapsed, when trees are kept collapsed), node clusters and filters
// change nothing but the speed, and the rearrangement counts follow the clip
// sizes.
#include "data/data.h"
#include "kernels/downpass.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "search_support.h"
#include "tbr_graph.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace {

using graph = tree_graph;

// The unrooted tree of a rooted search tree (the root dropped, taxon 0 joined
// to its sister).
graph unrooted(const std::vector<short>& tree)
{
    graph g(static_cast<size_t>(hinod));
    auto link = [&](int a, int b) {
        g[static_cast<size_t>(a)].push_back(b);
        g[static_cast<size_t>(b)].push_back(a);
    };
    int sister = -1;
    for (int x = 0; x < hinod; ++x) {
        if (x == ntax) continue;
        int p = parent_of(tree.data(), x);
        if (p == ntax) {
            if (x) sister = x;
            continue;
        }
        link(x, p);
    }
    link(0, sister);
    return g;
}

// Rooted again at taxon 0.
std::vector<short> rooted(const graph& g)
{
    std::vector<short> t(static_cast<size_t>(hinod + 1), 0);
    int w = g[0][0];
    t[0] = t[static_cast<size_t>(w)] = static_cast<short>(ntax);
    std::vector<std::pair<int, int>> stack = {{w, 0}};
    while (!stack.empty()) {
        auto [v, from] = stack.back();
        stack.pop_back();
        for (int n : g[static_cast<size_t>(v)])
            if (n != from) {
                t[static_cast<size_t>(n)] = static_cast<short>(v);
                stack.push_back({n, v});
            }
    }
    t[static_cast<size_t>(ntax)] = static_cast<short>(hinod);
    return t;
}

// Every tree one TBR away (the tree itself and duplicates included); with
// spr, only the reconnections that keep the side away from taxon 0 rooted
// where it was cut.
void for_each_neighbour(const std::vector<short>& tree, bool spr, const std::function<void(const std::vector<short>&)>& f)
{
    for_each_tbr_join(unrooted(tree), ntax, spr, [&](const graph& k) { f(rooted(k)); });
}

// The nontrivial splits of a tree, as sets of taxa away from taxon 0; with
// kept, only those of the nodes it keeps.
std::vector<uint64_t> splits(const short* tree, const std::function<bool(int)>& kept = nullptr)
{
    std::vector<uint64_t> mask(static_cast<size_t>(hinod), 0);
    for (int t = 1; t < ntax; ++t)
        for (int x = parent_of(tree, t); x != ntax; x = parent_of(tree, x)) mask[static_cast<size_t>(x)] |= 1ull << t;
    std::vector<uint64_t> out;
    for (int x = ntax + 1; x < hinod; ++x) {
        uint64_t m = mask[static_cast<size_t>(x)];
        if ((!kept || kept(x)) && __builtin_popcountll(m) > 1 && __builtin_popcountll(m) < ntax - 1) out.push_back(m);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The splits of a binary search tree that the search collapser keeps.
std::vector<uint64_t> collapsed_splits(std::vector<short> tree)
{
    std::vector<short> marks(static_cast<size_t>(hinod) + 1, 0);
    schoptimize(tree.data(), sch_all_sets);
    schcollapser(tree.data(), marks.data());
    return splits(tree.data(), [&](int x) { return marks[static_cast<size_t>(x)] != 0; });
}

}  // namespace

class SwapTest : public SearchTest {
  public:
    void SetUp() override
    {
        SearchTest::SetUp();
        report_status = 0;  // no status lines
    }
    // A packed random matrix (under implied weighting with concavity k when
    // iw), swapped without collapsing into a buffer of 1,000 trees.
    void pack(unsigned seed, int taxa, int chars, bool weights, bool kinds, bool iw = false, double k = 4)
    {
        SearchTest::pack(seed, taxa, chars, weights, kinds, iw, -1, k);
        collapse_level = collapse_none;
        schcollapser = schnocollapser;
        trees_in_mem = 0;
        maxtrees = 1000;
        mem_tree = zlo_alloc<short*>(static_cast<uint32_t>(maxtrees));
        treechk = zlo_alloc<treechk_rec>(static_cast<uint32_t>(maxtrees + 1));
        for (int t = 0; t < maxtrees; ++t) {
            mem_tree[t] = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
            treechk[t].tree = mem_tree[t];
        }
    }
    std::vector<short> start_tree(unsigned seed)
    {
        std::vector<short> tree = random_tree(seed);
        tree.resize(static_cast<size_t>(hinod + 1));
        return tree;
    }
    // The shortest neighbour's score.
    double best_neighbour(const std::vector<short>& tree, bool spr)
    {
        double best = 1e300;
        for_each_neighbour(tree, spr, [&](const std::vector<short>& n) {
            std::vector<short> copy = n;
            double s = schoptimize(copy.data(), sch_score);
            if (s < best) best = s;
        });
        return best;
    }
    void TearDown() override
    {
        dozolf = 0;
        konk = 3;
        clustersize = 15;
        user_wants_ands = 0;
        maxtrees = 100;
        trees_in_mem = 0;
        now_being_swapped = -1;
        report_status = 1;
        SearchTest::TearDown();
    }
};

// Ways of swapping that must all end at a tree without shorter neighbours.
enum swap_way { plain, filters, prearranged, random_clips, safe_unclip, skip_small, spr };

// A swap of one tree ends where no neighbour is shorter, with the score of
// its full evaluation, on every kind of character and weighting, and in every
// way of swapping.
TEST_F(SwapTest, OneTreeSwapsEndWithoutShorterNeighbours)
{
    for (unsigned seed = 1; seed <= 140; ++seed) {
        auto way = static_cast<swap_way>(seed % 7);
        bool iw = seed % 4 == 0 && way != filters;
        bool kinds = way != filters && (seed % 2 == 0 || iw);
        user_wants_ands = way == filters;
        use_safe_unclip = way == safe_unclip;
        randomize_clipping_sequence = way == random_clips;
        use_prearrangs = way == prearranged ? 2 : 0;
        pack(seed, 5 + static_cast<int>(seed % 8), 8 + static_cast<int>(seed * 5 % 30), seed % 3 != 0 && way != filters,
             kinds, iw);
        ASSERT_EQ(sch_ands_on != 0, way == filters && (nc8 || nc16 || nc32)) << seed;
        std::vector<short> tree = start_tree(seed + 100);
        double start = schoptimize(tree.data(), sch_score);
        double got = 0;
        bool failed = false;
        std::string out = captured([&] {
            failed = fails([&] {
                // small clips are skipped after SPR, as the replications do
                if (way == skip_small) sprswap(tree.data(), 0, 0);
                got = way == spr ? sprswap(tree.data(), 0, 0) : tbrswap(tree.data(), 0, way == skip_small ? -1 : 0);
            });
        });
        use_safe_unclip = randomize_clipping_sequence = use_prearrangs = 0;
        ASSERT_FALSE(failed) << out << " seed " << seed;
        EXPECT_EQ(out.find("OOpps"), std::string::npos) << out;
        EXPECT_LE(got, start + 1e-9) << "seed " << seed;
        std::vector<short> copy = tree;
        EXPECT_NEAR(got, schoptimize(copy.data(), sch_score), 1e-8) << "seed " << seed;
        EXPECT_GE(best_neighbour(tree, way == spr), got - 1e-6) << "way " << way << " seed " << seed;
        if (HasFailure()) return;
    }
}

// Fits within this of each other are the same fit: a fit under implied
// weighting is a sum of fractions whose last bits depend on the order of its
// terms, so equally fit trees may be scored a rounding apart.
constexpr double same_fit = 1e-8;
const double concavities[] = {2, 3, 7.5};

// Collecting from a tree that no neighbour improves keeps exactly that tree
// and its equally short neighbours, whatever the size of the node clusters,
// with filters and under implied weighting (half the seeds, under several
// concavities: neighbours whose fit is a rounding away from the tree's are as
// fit as it); SPR likewise with its neighbours.
TEST_F(SwapTest, CollectingFindsEveryEquallyShortNeighbour)
{
    int checked = 0;
    for (unsigned seed = 1; seed <= 800 && checked < 200; ++seed) {
        bool spr = seed % 5 == 4;
        for (int size : {3, 15, 100}) {
            clustersize = size;
            bool iw = seed % 2 == 0;
            user_wants_ands = seed % 3 == 0 && !iw;
            pack(seed, 6 + static_cast<int>(seed % 5), 6 + static_cast<int>(seed % 7), false, seed % 3 == 1 || iw, iw,
                 concavities[seed / 2 % 3]);
            std::vector<short> tree = start_tree(seed);
            double best = spr ? sprswap(tree.data(), 0, 0) : tbrswap(tree.data(), 0, 0);
            std::set<std::vector<uint64_t>> expected = {splits(tree.data())};
            for_each_neighbour(tree, spr, [&](const std::vector<short>& n) {
                std::vector<short> copy = n;
                if (std::fabs(schoptimize(copy.data(), sch_score) - best) <= same_fit) expected.insert(splits(n.data()));
            });
            if (expected.size() < 3) break;
            empty_hash_chains();
            trees_in_mem = 0;
            treechk[0].score = best;
            full_store_tree(tree.data(), 0);
            now_being_swapped = 0;
            reset_move_checker();
            std::vector<short> swapped(mem_tree[0], mem_tree[0] + hinod);
            swapped.push_back(0);
            for (int x = 0; x < hinod; ++x) swapped[static_cast<size_t>(x)] = static_cast<short>(parent_of(mem_tree[0], x));
            double got = spr ? sprswap(swapped.data(), 0, maxtrees) : tbrswap(swapped.data(), 0, maxtrees);
            EXPECT_NEAR(got, best, same_fit);
            std::set<std::vector<uint64_t>> found;
            for (int k = 0; k < trees_in_mem; ++k) {
                std::vector<short> t(static_cast<size_t>(hinod));
                for (int x = 0; x < hinod; ++x) t[static_cast<size_t>(x)] = static_cast<short>(parent_of(mem_tree[k], x));
                found.insert(splits(t.data()));
            }
            EXPECT_EQ(found, expected) << (spr ? "SPR" : "TBR") << " seed " << seed << " clustersize " << size;
            EXPECT_EQ(static_cast<size_t>(trees_in_mem), expected.size()) << "no tree twice";
            now_being_swapped = -1;
            if (size == 100) ++checked;
            if (HasFailure()) return;
            if (spr) break;
        }
    }
    EXPECT_GE(checked, 150);
}

// With trees kept collapsed by the default rule, collecting from a tree that
// no neighbour improves keeps, once collapsed, exactly that tree and its
// equally short neighbours, each once, by TBR and by SPR, on every kind of
// character: a move into a collapsed region that takes the clip out of a kept
// group, or that changes the state sets and with them the branches kept
// elsewhere in the tree, gives a tree of its own. The seeds from 401 on run
// under implied weighting, under several concavities.
TEST_F(SwapTest, CollapsedCollectingFindsEveryEquallyShortNeighbour)
{
    int checked = 0, merged = 0;
    for (unsigned seed = 1; seed <= 1200; ++seed) {
        bool spr = seed % 5 == 4;
        bool iw = seed > 400;
        pack(seed, 6 + static_cast<int>(seed % 4), 4 + static_cast<int>(seed % 5), seed % 3 == 0, seed % 4 != 1, iw,
             concavities[seed % 3]);
        set_collapse_level();
        ASSERT_EQ(collapse_level, collapse_rule1);
        ASSERT_TRUE(quick_collapse);
        std::vector<short> tree = start_tree(seed);
        double best = spr ? sprswap(tree.data(), 0, 0) : tbrswap(tree.data(), 0, 0);
        std::set<std::vector<uint64_t>> expected = {collapsed_splits(tree)}, binary = {splits(tree.data())};
        for_each_neighbour(tree, spr, [&](const std::vector<short>& n) {
            std::vector<short> copy = n;
            if (std::fabs(schoptimize(copy.data(), sch_score) - best) > same_fit) return;
            expected.insert(collapsed_splits(n));
            binary.insert(splits(n.data()));
        });
        if (expected.size() < binary.size()) ++merged;
        empty_hash_chains();
        trees_in_mem = 0;
        full_store_tree(tree.data(), 0);
        now_being_swapped = 0;
        reset_move_checker();
        double got = spr ? sprswap(tree.data(), 0, maxtrees) : tbrswap(tree.data(), 0, maxtrees);
        now_being_swapped = -1;
        EXPECT_NEAR(got, best, same_fit);
        std::set<std::vector<uint64_t>> found;
        for (int k = 0; k < trees_in_mem; ++k)
            found.insert(splits(mem_tree[k], [&](int x) { return !is_collapsed(mem_tree[k], x); }));
        EXPECT_EQ(found, expected) << (spr ? "SPR" : "TBR") << (iw ? " implied weighting" : "") << " seed " << seed;
        EXPECT_EQ(static_cast<size_t>(trees_in_mem), found.size()) << "no collapsed tree twice, seed " << seed;
        ++checked;
        if (HasFailure()) return;
    }
    // in many rounds the collapsing merges equally short trees
    EXPECT_GE(merged, checked / 4);
}

// On characters that all fit one tree (each a clade of it), swapping from
// random trees reaches one step per character whatever the size of the node
// clusters.
TEST_F(SwapTest, ClusterSizesReachTheSameShortestTrees)
{
    const int taxa = 40;
    std::mt19937 rng(7);
    std::vector<int> parent(2 * taxa, -1);
    std::vector<int> nodes = {0};
    int next = taxa;
    for (int t = 1; t < taxa; ++t) {
        int x = nodes[rng() % nodes.size()];
        int n = next++;
        parent[static_cast<size_t>(n)] = parent[static_cast<size_t>(x)];
        parent[static_cast<size_t>(x)] = n;
        parent[static_cast<size_t>(t)] = n;
        nodes.push_back(n);
        nodes.push_back(t);
    }
    std::vector<std::vector<int>> below(2 * taxa);
    for (int t = 0; t < taxa; ++t)
        for (int v = parent[static_cast<size_t>(t)]; v >= 0; v = parent[static_cast<size_t>(v)]) below[static_cast<size_t>(v)].push_back(t);
    std::vector<std::vector<uint32_t>> cells(taxa);
    for (int v = taxa; v < next; ++v) {
        size_t k = below[static_cast<size_t>(v)].size();
        if (k < 2 || k > static_cast<size_t>(taxa - 2)) continue;
        for (int t = 0; t < taxa; ++t) cells[static_cast<size_t>(t)].push_back(1);
        for (int t : below[static_cast<size_t>(v)]) cells[static_cast<size_t>(t)].back() = 2;
    }
    int chars = static_cast<int>(cells[0].size());
    ASSERT_GT(chars, 20);
    for (int size : {3, 15, 100}) {
        clustersize = size;
        build(cells, std::vector<test_char>(static_cast<size_t>(chars)));
        do_full_pack(0, 1);
        EXPECT_EQ(clustersize, size < taxa ? size : taxa);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::vector<short> tree = start_tree(seed);
            EXPECT_EQ(tbrswap(tree.data(), 0, 0), chars) << "clustersize " << size << " seed " << seed;
        }
    }
}

// A swap that improves nothing clips every node once: TBR counts
// max(1, 2(n-t)-3) x max(1, 2t-3) rearrangements for a clip of t taxa, SPR
// 2(n-t)-3 for every clip it makes; the count carries into billions.
TEST_F(SwapTest, RearrangementCountsFollowTheClipSizes)
{
    pack(5, 9, 12, false, false);
    std::vector<short> tree = start_tree(5);
    tbrswap(tree.data(), 0, 0);
    std::vector<int> size(static_cast<size_t>(hinod), 0);
    for (int t = 0; t < ntax; ++t)
        for (int x = t; x != ntax; x = parent_of(tree.data(), x)) ++size[static_cast<size_t>(x)];
    int64_t tbr = 0, spr = 0;
    for (int c = 1; c < hinod; ++c) {
        if (c == ntax) continue;
        int64_t t = size[static_cast<size_t>(c)], n = ntax;
        tbr += std::max<int64_t>(1, 2 * (n - t) - 3) * std::max<int64_t>(1, 2 * t - 3);
        int a = parent_of(tree.data(), c);
        if (a == ntax) continue;
        bool lone_terminal = parent_of(tree.data(), a) == ntax && [&] {
            for (int s = 0; s < hinod; ++s)
                if (s != c && s != ntax && parent_of(tree.data(), s) == a) return s < ntax;
            return false;
        }();
        if (!lone_terminal) spr += 2 * (n - t) - 3;
    }
    numrearrangs = bigrearrangs = 0;
    tbrswap(tree.data(), 0, 0);
    EXPECT_EQ(numrearrangs, tbr);
    numrearrangs = 0;
    sprswap(tree.data(), 0, 0);
    EXPECT_EQ(numrearrangs, spr);
    numrearrangs = 999999999;
    count_clip_rearrangements(1, false);  // 2(n-1)-3 more
    EXPECT_EQ(bigrearrangs, 1);
    EXPECT_EQ(numrearrangs, 2 * (ntax - 1) - 3 - 1);
}

// Swapping a worse tree of a small matrix reaches its shortest length.
TEST_F(SwapTest, SwappingReachesTheShortestTreeOfASmallMatrix)
{
    captured([] { vukpivot("xread 4 6 A 0000 B 0000 C 1000 D 1100 E 1111 F 1111 ;"); });
    schpack();
    collapse_level = collapse_none;
    for (swapper_fn swap : {tbrswap, sprswap}) {
        std::vector<short> tree = to_search(text_tree("(0,(5,(2,(4,(1,3)))))"));
        tree.resize(static_cast<size_t>(hinod + 1));
        EXPECT_GT(schoptimize(tree.data(), sch_score), 4);
        EXPECT_EQ(swap(tree.data(), 0, 0), 4);
    }
}

// Filters refuse step-matrix and continuous characters.
TEST_F(SwapTest, FiltersRefuseStepMatricesAndContinuousCharacters)
{
    test_char continuous, step_matrix;
    continuous.cont = true;
    step_matrix.costs = {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}};
    struct {
        test_char kind;
        const char* message;
    } cases[] = {
        {continuous, "Cannot use intersections/unions with sankoff/continuous characters"},
        {step_matrix, "\"bbreak:inters\" is invalid for Sankoff/continuous characters"},
    };
    for (auto& c : cases) {
        std::vector<test_char> specs(4);
        specs[3] = c.kind;
        std::vector<std::vector<uint32_t>> cells = {{1, 1, 1, 1}, {1, 2, 1, 2}, {2, 2, 2, 3}, {2, 1, 2, 4}, {1, 2, 2, 1}};
        build(cells, specs);
        user_wants_ands = 1;
        std::string out = captured([] { EXPECT_TRUE(fails([] { do_full_pack(0, 1); })); });
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

// The prearranged clip order holds every node once; the root and the nodes
// hanging from it go to the back, which runs in reverse node order.
TEST_F(SwapTest, PrearrangedClipOrderHoldsEveryNodeOnce)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        pack(seed, 8 + static_cast<int>(seed % 12), 40, false, seed % 2 == 0);
        std::vector<short> tree = start_tree(seed);
        std::vector<short> list(static_cast<size_t>(hinod), 0);
        sch_curtree = tree.data();
        binmksis(tree.data());
        prearranglist = list.data();
        create_clip_list();
        prearranglist = nullptr;
        std::vector<short> sorted(list.begin() + 1, list.end());
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < hinod - 1; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i + 1) << "seed " << seed;
        auto at = [&](int node) { return std::find(list.begin(), list.end(), node) - list.begin(); };
        auto from = std::min(at(ntax), at(sis[0]));
        for (auto i = from + 1; i < hinod; ++i) EXPECT_GT(list[static_cast<size_t>(i - 1)], list[static_cast<size_t>(i)]) << seed;
    }
}

// On a matrix of hundreds of packed words, swapping takes the same path with
// the plain and with the AVX-512 node steps of the re-optimization (cluster
// unions included): the same tree, length and number of rearrangements.
TEST_F(SwapTest, ReoptimizationFormsSwapAlike)
{
    if (!cpu_runs_avx512()) GTEST_SKIP() << "the processor runs no AVX-512";
    struct restore {
        bool was = reopt_avx512;
        ~restore() { reopt_avx512 = was; }
    } keep;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        pack(seed, 40, 900 + 400 * static_cast<int>(seed), false, false);
        ASSERT_TRUE(have_64bit_cells);
        std::vector<short> trees[2];
        double lengths[2];
        long long counts[2];
        for (int wide = 0; wide < 2; ++wide) {
            reopt_avx512 = wide;
            trees[wide] = start_tree(seed);
            numrearrangs = bigrearrangs = 0;
            lengths[wide] = tbrswap(trees[wide].data(), 0, 0);
            counts[wide] = static_cast<long long>(bigrearrangs) * 1000000000LL + numrearrangs;
        }
        EXPECT_EQ(lengths[0], lengths[1]) << "seed " << seed;
        EXPECT_EQ(counts[0], counts[1]) << "seed " << seed;
        EXPECT_EQ(trees[0], trees[1]) << "seed " << seed;
    }
}
