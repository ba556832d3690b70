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
            // the clips in the swap's order, each undone as the swap undoes it
            // (which decides the left and right descendants of later clips)
            std::vector<short> work = tree;
            schoptimize(work.data(), sch_all_sets);
            for (int c = 1; c < hinod; ++c) {
                if (c == ntax) continue;
                int home = c < ntax ? c : rig[c], s = sis[c];
                clip_subtree(work.data(), c);
                std::set<int> targets, roots;
                expected(work, c, s, L, targets, roots);
                if (!tbr && c >= ntax) roots = {home};
                count += std::max<int64_t>(1, static_cast<int64_t>(targets.size())) * static_cast<int64_t>(roots.size());
                for (int r : roots)
                    for (int x : targets)
                        if (!(r == home && x == s)) want.insert({c, r, x});
                join_subtree(work.data(), c, s);
            }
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
