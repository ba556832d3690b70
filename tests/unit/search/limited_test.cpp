// The move-limited swapper against a brute-force reading of the limit: the
// rootings and branches it tries after each clip are exactly those whose
// distance to the clip is within the limit, every one of them reaches the
// move checker, and its rearrangement count is their product per clip.
#include "data/data.h"
#include "optim/collapse.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "search_support.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <set>
#include <tuple>

namespace {

// Moves as (clip, rooting, branch).
using moves = std::set<std::tuple<int, int, int>>;

moves visited;

int record_moves(good_dest_rec* end, good_dest_rec*, int clip, int rooting, int)
{
    for (good_dest_rec* r = gooddest; r < end; ++r) visited.insert({clip, rooting, r->dest});
    return 0;
}

int parent(const std::vector<short>& t, int x) { return parent_of(t.data(), x); }

// Whether top is x or above it (a clipped part hangs from its own node, or
// from the ancestor it keeps while out of the tree).
bool below(const std::vector<short>& t, int x, int top)
{
    for (;; x = parent(t, x)) {
        if (x == top) return true;
        if (x == ntax || parent(t, x) == x) return false;
    }
}

// Branches between two nodes of a rooted tree.
int dist(const std::vector<short>& t, int a, int b)
{
    std::vector<int> up;
    for (int x = a;; x = parent(t, x)) {
        up.push_back(x);
        if (x == ntax || parent(t, x) == x) break;
    }
    int steps = 0;
    for (int y = b;; y = parent(t, y), ++steps) {
        auto it = std::find(up.begin(), up.end(), y);
        if (it != up.end()) return steps + static_cast<int>(it - up.begin());
    }
}

// What a clip of c may try within limit L, read off the tree just clipped:
// the branches of the remaining tree counted from g, the node the clipped
// part hung from (below g up to L branches; g and the path above it up to
// L - 3; a branch leaving that path up to L - 1, and what lies below it up to
// L), and the rootings of the clipped part up to L branches from c (the two
// below its left child always).
void expected(const std::vector<short>& t, int c, int s, int L, std::set<int>& targets, std::set<int>& roots)
{
    targets.clear();
    roots.clear();
    if (parent(t, c) == c) targets.insert(0);  // the whole ingroup clipped
    int g = parent(t, s);
    for (int x = 1; !targets.count(0) && x < hinod; ++x) {
        if (x == ntax || below(t, x, c) || !below(t, x, ntax) || x == parent(t, c)) continue;
        bool listed;
        if (below(t, g, x)) listed = dist(t, g, x) <= L - 3;
        else if (below(t, x, g)) listed = dist(t, g, x) <= L;
        else {
            int first = parent(t, x);
            while (!below(t, g, first)) first = parent(t, first);
            listed = first != ntax && dist(t, g, x) <= (parent(t, x) == first ? L - 1 : L);
        }
        if (listed) targets.insert(x);
    }
    if (c < ntax) {
        roots.insert(c);
        return;
    }
    for (int r = 0; r < hinod; ++r) {
        if (r == c || r == ntax || r == lef[c] || !below(t, r, c)) continue;
        if (dist(t, c, r) <= (below(t, r, lef[c]) ? std::max(L, 2) : L)) roots.insert(r);
    }
}

// Walks the clips of tree in the swap's order, each undone as the swap undoes
// it (which decides the left and right descendants of later clips), handing
// each clip c, its home rooting, its former sister and the lists expected
// within limit L (SPR: the home rooting only) to each_clip.
template <class Each> void for_each_clip(const std::vector<short>& tree, int L, int tbr, Each each_clip)
{
    std::vector<short> work = tree;
    schoptimize(work.data(), sch_all_sets);
    for (int c = 1; c < hinod; ++c) {
        if (c == ntax) continue;
        int home = c < ntax ? c : rig[c], s = sis[c];
        clip_subtree(work.data(), c);
        std::set<int> targets, roots;
        expected(work, c, s, L, targets, roots);
        if (!tbr && c >= ntax) roots = {home};
        each_clip(c, home, s, targets, roots);
        join_subtree(work.data(), c, s);
    }
}

}  // namespace

class LimitedTest : public SearchTest {
  public:
    void TearDown() override
    {
        reset_move_checker();
        SearchTest::TearDown();
    }
};

// After every clip of random trees of 11 taxa, for limits 1 to 7: the lists
// hold each listed node once and exactly the nodes within the limit.
TEST_F(LimitedTest, ListsHoldExactlyTheNodesWithinTheLimit)
{
    SearchTest::pack(3, 11, 10, false, false);
    for (unsigned seed = 1; seed <= 6; ++seed)
        for (int L = 1; L <= 7; ++L) {
            tbr_distlim = L;
            std::vector<short> tree = random_tree(seed);
            tree.resize(static_cast<size_t>(hinod + 1));
            for (int c = 1; c < hinod; ++c) {
                if (c == ntax) continue;
                std::vector<short> work = tree;
                schoptimize(work.data(), sch_all_sets);
                int s = sis[c], re = 0, te = 0;
                clip_subtree(work.data(), c);
                std::set<int> want_targets, want_roots;
                expected(work, c, s, L, want_targets, want_roots);
                make_root_n_target_lists(c, s, &re, &te);
                std::set<int> targets(deslist, deslist + te), roots(rootlist, rootlist + re);
                EXPECT_EQ(static_cast<int>(targets.size()), te) << "duplicate target, clip " << c;
                EXPECT_EQ(static_cast<int>(roots.size()), re) << "duplicate rooting, clip " << c;
                EXPECT_EQ(targets, want_targets) << "seed " << seed << " limit " << L << " clip " << c;
                EXPECT_EQ(roots, want_roots) << "seed " << seed << " limit " << L << " clip " << c;
            }
        }
}

// With every tree equally long and every destination acceptable, a collecting
// swap hands each rooting and branch within the limit (the home placement
// aside) to the move checker, and counts max(1, targets) x rootings per clip
// (SPR: the home rooting only, and max(1, targets)).
TEST_F(LimitedTest, SwapVisitsAndCountsExactlyTheMovesWithinTheLimit)
{
    // autapomorphies only: every tree has the same length
    build_text({"000000", "100000", "010000", "001000", "000100", "000010", "000001", "000000", "000000"});
    do_full_pack(0, 1);
    empty_hash_chains();
    report_status = 0;
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    for (int tbr = 1; tbr >= 0; --tbr)
        for (int L = 1; L <= 5; ++L) {
            tbr_distlim = L;
            std::vector<short> tree = random_tree(static_cast<unsigned>(L + 10 * tbr));
            tree.resize(static_cast<size_t>(hinod + 1));
            moves want;
            int64_t count = 0;
            for_each_clip(tree, L, tbr, [&](int c, int home, int s, const std::set<int>& targets, const std::set<int>& roots) {
                count += std::max<int64_t>(1, static_cast<int64_t>(targets.size())) * static_cast<int64_t>(roots.size());
                for (int r : roots)
                    for (int x : targets)
                        if (!(r == home && x == s)) want.insert({c, r, x});
            });
            visited.clear();
            trees_in_mem = 0;
            maxtrees = 100000;
            suboptimal = 0;
            numrearrangs = bigrearrangs = 0;
            move_checker = record_moves;
            double before = schoptimize(tree.data(), sch_score);
            EXPECT_EQ(limited_swap(tree.data(), 0, 1, tbr), before);
            EXPECT_EQ(numrearrangs, count) << "limit " << L << " tbr " << tbr;
            EXPECT_EQ(visited, want) << "limit " << L << " tbr " << tbr;
        }
}

namespace {

// A tree as the set of its groups (taxa below a node, the outgroup never in
// one), groups of one taxon and of all but the outgroup left out.
using groups = std::set<uint32_t>;

void add_group(groups& g, uint32_t bits)
{
    int size = __builtin_popcount(bits);
    if (size >= 2 && size <= ntax - 2) g.insert(bits);
}

std::vector<uint32_t> taxa_below(const std::vector<short>& t)
{
    std::vector<uint32_t> below(static_cast<size_t>(hinod), 0);
    for (int x = 0; x < ntax; ++x)
        for (int y = x;; y = parent(t, y)) {
            below[static_cast<size_t>(y)] |= 1u << x;
            if (y == ntax) break;
        }
    return below;
}

groups groups_of(const std::vector<short>& t)
{
    groups g;
    std::vector<uint32_t> below = taxa_below(t);
    for (int x = ntax + 1; x < hinod; ++x) add_group(g, below[static_cast<size_t>(x)]);
    return g;
}

// The tree made from t (unclipped) by clipping c, rooting the clipped part on
// the branch above r and joining it on the branch above x of what remains,
// read as groups without any tree surgery: every branch of the remaining part
// keeps its taxa, plus the clipped ones when x is below it; every branch
// of the clipped part gives the side away from r; and the two joints add
// their own groups.
groups moved(const std::vector<short>& t, int c, int r, int x)
{
    std::vector<uint32_t> below = taxa_below(t);
    uint32_t C = below[static_cast<size_t>(c)];
    int a = parent(t, c);
    auto at_or_below = [&](int y, int top) {
        for (;; y = parent(t, y)) {
            if (y == top) return true;
            if (y == ntax) return false;
        }
    };
    groups g;
    for (int y = ntax + 1; y < hinod; ++y) {
        if (y == a || at_or_below(y, c)) continue;
        uint32_t rest = below[static_cast<size_t>(y)] & ~C;
        add_group(g, x != y && at_or_below(x, y) ? rest | C : rest);
    }
    if (x != 0) add_group(g, (below[static_cast<size_t>(x)] & ~C) | C);
    add_group(g, C);
    for (int y = 0; y < hinod; ++y) {
        if (y == c || y == ntax || !at_or_below(y, c)) continue;
        uint32_t side = below[static_cast<size_t>(y)];
        add_group(g, y != r && at_or_below(r, y) ? C & ~side : side);
    }
    add_group(g, C & ~below[static_cast<size_t>(r)]);
    return g;
}

}  // namespace

// Every tree being equally long, a swap that keeps trees keeps exactly the
// distinct trees that one move within the limit makes (found by applying
// each listed move to the tree by hand), for limits 1 to 7 and without a
// limit, SPR and TBR:
// a move that another clip repeats is left to that clip only when that clip
// can make it within the limit.
TEST_F(LimitedTest, KeepsEveryEquallyShortTreeWithinTheLimit)
{
    build_text({"000000", "100000", "010000", "001000", "000100", "000010", "000001", "000000", "000000"});
    do_full_pack(0, 1);
    report_status = 0;
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    suboptimal = 0;
    maxtrees = 3000;
    mem_tree = zlo_alloc<short*>(static_cast<uint32_t>(maxtrees));
    treechk = zlo_alloc<treechk_rec>(static_cast<uint32_t>(maxtrees + 1));
    for (int k = 0; k < maxtrees; ++k) {
        mem_tree[k] = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        treechk[k].tree = mem_tree[k];
    }
    std::vector<std::vector<short>> starts = {text_tree("(0,(1,(2,(3,(4,(5,(6,(7,8))))))))")};
    for (unsigned seed = 1; seed <= 4; ++seed) starts.push_back(random_tree(seed));
    for (int tbr = 1; tbr >= 0; --tbr)
        for (int L = 0; L <= 7; ++L)
            for (size_t k = 0; k < starts.size(); ++k) {
                tbr_distlim = L;
                std::vector<short> tree = starts[k];
                tree.resize(static_cast<size_t>(hinod + 1));
                groups original = groups_of(tree);
                std::set<groups> want;
                for_each_clip(tree, L ? L : hinod, tbr, [&](int c, int, int, const std::set<int>& targets, const std::set<int>& roots) {
                    for (int r : roots)
                        for (int x : targets) want.insert(moved(tree, c, r, x));
                });
                want.erase(original);
                empty_hash_chains();
                trees_in_mem = 0;
                swap_tolerance = 0;
                if (L) limited_swap(tree.data(), 0, 1, tbr);
                else if (tbr) tbrswap(tree.data(), 0, 1);
                else sprswap(tree.data(), 0, 1);
                std::set<groups> kept;
                for (int i = 0; i < trees_in_mem; ++i)
                    kept.insert(groups_of(std::vector<short>(mem_tree[i], mem_tree[i] + hinod + 1)));
                kept.erase(original);
                EXPECT_EQ(kept.size(), want.size()) << "limit " << L << " tbr " << tbr << " tree " << k;
                EXPECT_TRUE(kept == want) << "limit " << L << " tbr " << tbr << " tree " << k;
            }
}
