// The fixed-pinion search "pfijo": each cycle cuts the tree into a few large
// exclusive chunks, searches each chunk on a small data set whose terminals
// take, at random, the sets of a nearby node instead of their own, puts the
// chunk back, then improves the whole tree by TBR and rounds of drifting. The
// command, its settings and their text are here; the small data sets and the
// return of a chunk come from sector_build.cpp.
#include "search/strategy/pfijo.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/sector_data.h"
#include "search/pack/status.h"
#include "search/strategy/fuse.h"
#include "search/strategy/options.h"
#include "search/strategy/sectors.h"
#include "search/swap/memtrees.h"
#include "search/swap/perttbr.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Settings are parsed first, then cycles run on one tree or on those in memory, worked on in a
// buffer and written back to their slots. In a cycle anx holds the whole tree, and chunk
// membership is one bit per chunk in nodzx64bits. A chunk is listed in waglist and deslist, packed
// as a small data set, searched through sectree and put back in anx before the next is cut. When
// anx changes, binmksis must run before lef, rig and sis are walked. Slots after trees_in_mem are
// scratch for the chunk searches and later receive the tree a cycle keeps.
constexpr double NO_BEST = 10000000000000.0;  // no score reached yet on a tree
constexpr int CHUNK_BUFFERS = 8;              // tree slots a chunk search borrows

// The values index ratss_words, so both lists must keep the same order.
enum ratss_option {
    RATSS_GOBACK, RATSS_NOGOBACK, RATSS_KEEPALL, RATSS_AUTOFUSE, RATSS_DRIFT, RATSS_NOKEEPALL, RATSS_CHUNKSIZE,
    RATSS_NUMSELS, RATSS_SLACK, RATSS_PHTUS, NUM_RATSS
};

const char* const ratss_words[NUM_RATSS] = {"goback",    "nogoback",  "keepall", "autofuse", "drift",
                                            "nokeepall", "chunksize", "numsels", "slack",    "phtus"};


// The length follows the hinod in force at the call, so both buffers must hold at least that many
// nodes.
void copy_ratss_tree(const short* from, short* to) { memcpy(to, from, static_cast<size_t>(hinod) * sizeof(short)); }

void apply_ratss_option(int option)
{
    switch (option) {
    case RATSS_GOBACK: ratssgoback = 1; break;
    case RATSS_NOGOBACK: ratssgoback = 0; break;
    case RATSS_KEEPALL: ratss_nokeepall = 0; break;
    case RATSS_NOKEEPALL: ratss_nokeepall = 1; break;
    case RATSS_AUTOFUSE: {
        int N = gtnu();
        if (N < 0) errmsg("Must give number of cycles between autofuses (0=none)");
        ratss_autofuse = N;
        int R = gtnu();
        // A count of fuses that is not above 0 leaves the former one in place, so the number of
        // cycles can be set alone.
        if (R > 0) ratss_autofuse_fuses = R;
        break;
    }
    case RATSS_DRIFT: {
        int N = gtnu();
        if (N < 0) errmsg("Expected number of drift cycles");
        ratss_driftcycles = N;
        double F = gtdouble();
        // Both limits are optional and nested: the relative difference is read only after a fit
        // difference of 0 or more.
        if (F >= 0) {
            ratss_fitd = F;
            double R = gtdouble();
            if (R >= 0) ratss_rfitd = R;
        }
        break;
    }
    case RATSS_CHUNKSIZE: {
        int N = gtnu();
        // The upper limit depends on the taxa in force when the option is read: with 120 taxa,
        // sizes 10 to 60 are accepted.
        if (N < 10 || N > ntax / 2) myerr("Expected chunk size (10-%i)", ntax / 2);
        ratss_chunksize = N;
        break;
    }
    case RATSS_NUMSELS: {
        int N = gtnu();
        if (N < 1 || N > 99999) errmsg("Set number of selections to 1 - 99999");
        ratssminsels = N;
        break;
    }
    case RATSS_SLACK: {
        int N = gtnu();
        if (N < 0 || N > 100) errmsg("Extra memory must be a number between 0 and 100");
        mem_slack_for_sectors = N;
        break;
    }
    case RATSS_PHTUS: {
        double K = gtdouble();
        if (K <= 0 || K > 100) errmsg("Give constant for prob. of basal htu's ( 0 < K <= 100)");
        // Stored reversed: K = 30 gives 700, and show_ratss_options turns it back into 30. A small
        // K gives a large ratssconcav and so deeper picks; K = 100 gives 0, with which the HTU
        // terminals keep their own sets.
        ratssconcav = 1000 - 10 * K;
        break;
    }
    default: break;
    }
}

// The down sets the terminals of a chunk take: a taxon its own; the chunk
// root (the rest of the tree) those of a random node near it; an HTU
// terminal those of a node drawn from its subtree, deeper with a larger
// constant.
void perturb_terminal_sets(int base, int n)
{
    // No copy here reads sets that another has replaced: the chunk root draws from outside its own
    // subtree, and HTU terminals draw from subtrees that do not overlap.
    for (int i = 0; i < n; ++i) {
        int h = sectonod[i];
        if (h == base) {
            // The root of the tree has no sister to draw from, so it takes the sets of taxon 0.
            // Chunks cut by effect_pinon_fijo are never based there, since their root is looked
            // for from ntax + 1 up.
            if (base == ntax) {
                copy_down_sets(0, base);
                continue;
            }
            // The draw gives -3 to 4, so half the draws stay at the base and the others climb one
            // to four steps. The climb stops below ntax, which keeps a sister available for v.
            int up = (riduda_rand() & 7) - 3;
            int v = base;
            while (up-- > 0 && parent_of(anx, v) != ntax) v = parent_of(anx, v);
            // v is the base or one of its ancestors, so its sister lies outside the chunk.
            int x = sis[v];
            int r2 = riduda_rand() & 7;
            // Half the draws take the sister itself; 4 to 7 go down one to four random steps from
            // it, ending early at a taxon.
            if (r2 >= 4 && x >= ntax)
                for (int d = r2 - 3; d > 0 && x >= ntax; --d) x = riduda_rand() & 1 ? lef[x] : rig[x];
            copy_down_sets(x, base);
            continue;
        }
        if (h < ntax) continue;
        // the subtree of h breadth first, children in random order
        short* list = nodlist;
        int L = 0;
        list[L++] = static_cast<short>(h);
        for (int k = 0; k < L; ++k) {
            int v = list[k];
            if (v < ntax) continue;
            int a = lef[v], b = rig[v];
            // Without the random order, positions within a level would favour the left branches.
            if (!(riduda_rand() & 1)) std::swap(a, b);
            list[L++] = static_cast<short>(a);
            list[L++] = static_cast<short>(b);
        }
        int r = riduda_rand() % 100;
        // The list is breadth first, so a higher index is usually deeper. With L = 50 and
        // ratssconcav = 700, r = 0 gives 35000 / 701, index 49, and r = 99 gives 35000 / 800,
        // index 43. With ratssconcav = 10 the same draws give 45 and 4.
        int pick = static_cast<int>(L * ratssconcav / (ratssconcav + r + 1));
        // Index 0 is h itself, whose sets are already in place.
        if (pick > 0 && pick < L) copy_down_sets(list[pick], h);
    }
}

}  // namespace

int pinon_fijo_make_small_matrix(int base, int count)
{
    if (use_constraints) prepare_constraints(anx);
    // The sets must be those of the whole tree before they are copied around, and the links from
    // binmksis are needed to find sisters and descendants.
    schoptimize(anx, sch_score);
    binmksis(anx);
    // Records where the chunk hangs. After the return of the chunk, effect_pinon_fijo compares
    // below_was with placed_base to see whether the base moved.
    below_was = base;
    zert_to = parent_of(anx, base);
    // the constraint pseudo-characters are not perturbed: the chunk root
    // takes what the rest of the tree presents, as in a sector
    if (use_matconstraints) {
        // rootlist receives the path from the base up to the node just below the root; it is empty
        // when the base is the root, and then there is no rest to compute.
        int k = 0;
        for (int x = base; x != ntax; x = parent_of(anx, x)) rootlist[k++] = static_cast<short>(x);
        if (k) constraint_sets_of_rest(base, k);
    }
    // sectonod keeps the order of waglist, so the chunk root, listed first and marked 2, becomes
    // terminal 0.
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (deslist[waglist[i]] == 2) sectonod[n++] = waglist[i];
    // This has to stand between the optimization, which would overwrite the perturbed sets, and
    // the packing, which is meant to see them.
    perturb_terminal_sets(base, n);
    if (!pack_reduced_data(n)) {
        // No character varies among the chunk's terminals: nothing to search,
        // and the sets perturbed above go back to the whole tree's.
        schoptimize(anx, sch_score);
        return 0;
    }
    create_reduced_tree(base, n);
    return 1;
}

namespace {

// The per-cycle chunk layout: bounds of the sizes and the chunks' masks.
struct chunk_layout {
    // size is the target count of taxa per chunk; hi and lo bound its terminals, the rest of the
    // tree counted as one. lo is lowered by form and stays lowered for later chunks.
    int count = 0;
    int size = 0;
    int hi = 0, lo = 0;

    void bounds()
    {
        int half = ntax / 2;
        // The count varies by up to 2 around ntax / ratss_chunksize, so the cuts differ between
        // cycles. With 200 taxa and chunks of 40 it is 3 to 7, giving sizes from 66 down to 28.
        // The cap of 32 fits the 64 bits of a mask.
        count = std::clamp(ntax / ratss_chunksize + static_cast<int>(riduda_rand() % 5) - 2, 3, 32);
        size = ntax / count;
        if (size < 10) errmsg("Can't divide tree in chunks of less than 10 nodes");
        // hi is 105 to 139 percent of the size and lo 65 to 94 percent: for a size of 40, hi falls
        // in 42 to 55 and lo in 26 to 37.
        hi = static_cast<int>(size * ((riduda_rand() % 35) + 105) / 100.0);
        lo = static_cast<int>(size * ((riduda_rand() % 30) + 65) / 100.0);
        // the bounds move apart while either can
        while (hi - lo < 10) {
            // From hi 42 and lo 37 three rounds give 45 and 34, a gap of 11. hi stops at half the
            // taxa and lo at 10, and the loop ends when neither can move.
            bool moved = false;
            if (hi < half) ++hi, moved = true;
            if (lo > 10) --lo, moved = true;
            if (!moved) break;
        }
        hi = std::min(hi, half);
    }

    // Chunk k from the free internal node closest to the size; false when none.
    bool form(int k)
    {
        uint64_t bit = 1ull << k;
        // left[v] holds the taxa below v, less those under the tops of chunks already formed.
        short* left = htulist;
        int top = -1, diff = 0;
        // Nodes with any bit set belong to a chunk and cannot start another. The strict comparison
        // gives ties to the lowest node number.
        for (int v = ntax + 1; v < hinod; ++v) {
            if (nodzx64bits[v]) continue;
            int d = std::abs(left[v] - size);
            if (top < 0 || d < diff) top = v, diff = d;
        }
        if (top < 0) return false;
        short* queue = rootlist;
        // expected counts terminals and starts at 1 for the rest of the tree.
        int nq = 0, expected = 1;
        queue[nq++] = static_cast<short>(top);
        for (int i = 0; i < nq; ++i) {
            int v = queue[i];
            // A node of an earlier chunk ends the walk but also takes this bit, so it is a
            // terminal here while keeping its place in its own chunk. The test must come before
            // the bit is set.
            bool other = nodzx64bits[v] != 0;
            nodzx64bits[v] |= bit;
            if (v < ntax || other) {
                ++expected;
                continue;
            }
            queue[nq++] = lef[v];
            queue[nq++] = rig[v];
        }
        // Too large a chunk is trimmed from the top down by turning whole clades into single HTU
        // terminals, as long as at least lo terminals remain.
        while (expected >= hi) {
            bool changed = false;
            nq = 0;
            queue[nq++] = static_cast<short>(top);
            for (int i = 0; i < nq && expected >= hi; ++i) {
                int v = queue[i];
                if (v < ntax || !(nodzx64bits[lef[v]] & bit)) continue;
                // Example: with expected 60, left[v] 21 and lo 35, the clade is replaced by one
                // terminal and 60 - 21 + 1 = 40 remain. v keeps its bit, and only the nodes below
                // lose it.
                if (v != top && expected - left[v] + 1 >= lo) {
                    unmark_below(v, bit, nodlist);
                    expected = expected - left[v] + 1;
                    changed = true;
                } else {
                    int a = lef[v], b = rig[v];
                    if (!(riduda_rand() & 1)) std::swap(a, b);
                    queue[nq++] = static_cast<short>(a);
                    queue[nq++] = static_cast<short>(b);
                }
            }
            // Lowering lo lets the next pass remove larger clades, and guarantees an end: 40 goes
            // to 30, 22, 16 and on down to 0, where a pass without change leaves the loop.
            if (expected >= lo) lo = lo * 75 / 100;
            if (!changed && !lo) break;
        }
        // Ancestors lose the taxa under this top, so the next choice measures what is still free:
        // an ancestor of 70 taxa above a top of 40 counts as 30.
        for (int p = parent_of(anx, top); p != ntax; p = parent_of(anx, p)) left[p] = static_cast<short>(left[p] - left[top]);
        return true;
    }
};

// The searches of one chunk's small data set into the tree slots from
// trees_in_mem: its own tree, three Wagner trees with TBR, and their fusion;
// the best (the chunk's own on ties) becomes the sector tree.
void search_chunk()
{
    short* buf[CHUNK_BUFFERS];
    double score[CHUNK_BUFFERS];
    // The slots are borrowed without raising trees_in_mem, so their contents do not count as trees
    // in memory. effect_pinon_fijo has checked that eight exist.
    for (int i = 0; i < CHUNK_BUFFERS; ++i) buf[i] = mem_tree[trees_in_mem + i];
    score[0] = schoptimize(sectree, sch_score);
    int made = 1;
    for (int i = 1; i <= 3 && !userstop; ++i) {
        // when the constraint groups leave no Wagner tree, the chunk's own tree
        if (!wagner_tree(anx, riduda_rand()) && !userstop) copy_ratss_tree(sectree, anx);
        // An interrupted round is dropped before its score is stored; made counts only finished
        // trees, so the final choice never reads an unset score.
        if (userstop) break;
        score[i] = tbrswap(anx, 0, 0);
        copy_ratss_tree(anx, buf[i]);
        made = i + 1;
    }
    copy_ratss_tree(sectree, buf[0]);
    if (made == 4 && !userstop) {
        int count = 4;
        // Both settings are meant for this fusion only, so they are reset on the exception path
        // too; otherwise later searches would run with them.
        skip_seed_nit = 1;
        change_trees_in_mem = trees_in_mem;
        try {
            dofuse(&count, buf, 3, 0);
        } catch (...) {
            skip_seed_nit = 0;
            change_trees_in_mem = -1;
            throw;
        }
        skip_seed_nit = 0;
        change_trees_in_mem = -1;
        // dofuse raises count by the trees it adds to buf after the four given. They are scored
        // one by one because the choice below needs a score for each tree.
        for (int i = 4; i < count && i < CHUNK_BUFFERS; ++i) {
            copy_ratss_tree(buf[i], anx);
            score[i] = schoptimize(anx, sch_score);
            made = i + 1;
        }
    }
    int best = 0;
    double low = 1e12;
    for (int i = 0; i < made; ++i)
        if (score[i] < low) low = score[i], best = i;
    copy_ratss_tree(buf[best], sectree);
}

}  // namespace

void effect_pinon_fijo(short* tree)
{
    if (maxtrees - trees_in_mem < CHUNK_BUFFERS) myerr("Must increase max. trees to %i or more", trees_in_mem + 8);
    chunk_layout chunks;
    chunks.bounds();
    copy_ratss_tree(tree, anx);
    schoptimize(anx, sch_score);
    binmksis(anx);
    int n = binoptlist(anx, nodlist);
    for (int t = 0; t < ntax; ++t) htulist[t] = 1;
    // Going through the list backwards reaches children before their parents, so both counts are
    // ready when they are added.
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        htulist[v] = static_cast<short>(htulist[lef[v]] + htulist[rig[v]]);
    }
    // All masks must be empty before the first chunk, since form takes a set bit as belonging to
    // an earlier one.
    for (int x = 0; x < hinod; ++x) nodzx64bits[x] = 0;
    int c = 0;
    while (c < chunks.count && chunks.form(c)) ++c;
    // Two marks are nested: releasing mark after a chunk frees its small data set and keeps the
    // sector buffers, which go only with base.
    char* base = losegis();
    sector_buffers();
    char* mark = losegis();
    ramwasat = mark;
    for (int k = 0; k < c && !userstop; ++k) {
        uint64_t bit = 1ull << k;
        // The previous chunk may have come back with a new arrangement, so the links are derived
        // again from anx.
        binmksis(anx);
        // The root is searched for by mask rather than remembered from form, because node numbers
        // can change when a chunk is returned. It is the node that has the bit while its parent
        // lacks it.
        int R = -1;
        for (int x = ntax + 1; x < hinod && R < 0; ++x)
            if ((nodzx64bits[x] & bit) && !(nodzx64bits[parent_of(anx, x)] & bit)) R = x;
        if (R < 0) continue;
        // the chunk breadth first from its root: taxa and HTU terminals marked 2
        int count = 0;
        waglist[count++] = static_cast<short>(R);
        for (int i = 0; i < count; ++i) {
            int v = waglist[i];
            // Testing the left child is enough: the walk that forms a chunk gives the bit to both
            // children or to neither.
            if (v < ntax || !(nodzx64bits[lef[v]] & bit)) {
                deslist[v] = 2;
                continue;
            }
            deslist[v] = 0;
            waglist[count++] = lef[v];
            waglist[count++] = rig[v];
        }
        // The loop treated the root as an inner node so as to reach its children; here it becomes
        // the terminal that stands for the rest of the tree.
        deslist[R] = 2;
        int terminals = 0;
        for (int i = 0; i < count; ++i) terminals += deslist[waglist[i]] == 2;
        // a chunk of a few terminals has no resolution to search
        if (count >= ntax - 1 || terminals < 4) continue;
        if (!pinon_fijo_make_small_matrix(R, count)) continue;
        search_chunk();
        // This also runs after an interrupted search, so anx is a whole tree again before the loop
        // ends.
        rezertree();
        // The base may also be a terminal of a neighbouring chunk. Swapping the masks keeps the
        // bits with the clade when its node number changed, so that the later chunks are still
        // found.
        if (placed_base != below_was) std::swap(nodzx64bits[placed_base], nodzx64bits[below_was]);
        loset(mark);
    }
    loset(base);
    copy_ratss_tree(anx, tree);
}

namespace {

// The globals a run of cycles changes, put back on every way out.
struct cycles_scope {
    // Drifting replaces the two suboptimal limits and each cycle reseeds; the saved values also
    // serve pinon_fijo to restore the limits between drifting and TBR.
    double suboptimal_was = suboptimal, relative_was = relative_suboptimal;
    int ranseed_was = ranseed;
    ~cycles_scope()
    {
        suboptimal = suboptimal_was;
        relative_suboptimal = relative_was;
        ranseed = ranseed_was;
        change_trees_in_mem = -1;
    }
};

void ratss_status_every(int k, int every, double score)
{
    // The first cycle is reported only when every cycle is: with every = 5, reports come at k = 5,
    // 10 and so on.
    if (every && k % every == 0 && (k > 0 || every == 1)) report_search_status(1, score);
}

}  // namespace

double pinon_fijo(short* tree, int slot)
{
    cycles_scope scope;
    // Each cycle starts from a seed of its own, and the seed for the next is drawn right after the
    // chunk phase, before TBR and drifting use the generator.
    uint32_t seed = static_cast<uint32_t>(riduda_rand());
    int start = trees_in_mem;
    copy_ratss_tree(tree, mem_tree[slot]);
    // tbuf_ratss holds the best tree reached so far, at first the starting tree; tree itself
    // carries the current one from cycle to cycle.
    copy_ratss_tree(tree, tbuf_ratss);
    short* start_tree = mem_tree[slot];
    double best = NO_BEST;
    for (int k = 0; k < ratssminsels; ++k) {
        if (stop_between_replications()) break;
        if (trees_in_mem >= maxtrees - 4) {
            newln();
            myp("To continue pinon fijo, increase max. trees to %i or more", maxtrees + 4);
            userstop = stop_no_room;
            newln();
            break;
        }
        current_replication = k;
        ranseed = static_cast<int>(seed ? seed : 1);
        randinit();
        change_trees_in_mem = trees_in_mem;
        effect_pinon_fijo(tree);
        change_trees_in_mem = -1;
        if (userstop) break;
        seed = static_cast<uint32_t>(riduda_rand());
        curalg = alg_pinon;
        copy_ratss_tree(tree, anx);
        schoptimize(anx, sch_score);
        double cycle = tbrswap(anx, 0, 0);
        // Taken before the tree is stored, so the drift rounds below overwrite this same slot and
        // a cycle leaves one tree in memory.
        int cycle_slot = trees_in_mem;
        full_store_tree(anx, cycle_slot);
        // without drifting the cycle's TBR score is the score reached
        if (!ratss_driftcycles && score_within(cycle, best)) {
            best = cycle;
            if (overall_bestscore < 0 || cycle < overall_bestscore) overall_bestscore = cycle;
            copy_ratss_tree(anx, tbuf_ratss);
        }
        for (int d = 0; d < ratss_driftcycles && !userstop; ++d) {
            // The wider limits apply to the drifting alone. They are put back before tbrswap,
            // which would otherwise swap under them.
            suboptimal = ratss_fitd;
            relative_suboptimal = ratss_rfitd;
            perttbrswap(anx, 1, dftshift, 0);
            schoptimize(anx, sch_score);
            suboptimal = scope.suboptimal_was;
            relative_suboptimal = scope.relative_was;
            double s = tbrswap(anx, 0, 0);
            if (score_within(s, cycle)) {
                full_store_tree(anx, cycle_slot);
                cycle = s;
            }
            if (score_within(s, best)) {
                best = s;
                if (overall_bestscore < 0 || s < overall_bestscore) overall_bestscore = s;
                copy_ratss_tree(anx, tbuf_ratss);
            } else if (ratssgoback) {
                // The next round, or the next cycle after the last round, then starts from the
                // best tree; without this it goes on from the worse one.
                copy_ratss_tree(tbuf_ratss, anx);
            }
        }
        copy_ratss_tree(anx, tree);
        if (userstop) break;
        ratss_status_every(k, xreport_status_reps, best);
        if (ratss_autofuse && (k + 1) % ratss_autofuse == 0) {
            // The trees stored since the start plus the current one. With start 10 and
            // trees_in_mem 14, n is 5: slots 10 to 13, then tree, and the slots from 14 on follow
            // as room for the results.
            int n = trees_in_mem - start + 1;
            int rounds = ratss_autofuse_fuses;
            if (trees_in_mem + rounds > maxtrees) {
                userstop = stop_no_room;
                newln();
                joinem("Stopping pinon fijo (increase max. trees to continue)");
                newln();
                break;
            }
            char* mark = losegis();
            short** list = lo_alloc<short*>(static_cast<uint32_t>(n + rounds + 1));
            for (int i = 0; i < n - 1; ++i) list[i] = mem_tree[start + i];
            list[n - 1] = tree;
            for (int r = 0; r < rounds; ++r) list[n + r] = mem_tree[trees_in_mem + r];
            curalg = alg_fuse;
            int count = n;
            skip_seed_nit = 1;
            double f;
            try {
                f = dofuse(&count, list, rounds, 0);
            } catch (...) {
                skip_seed_nit = 0;
                throw;
            }
            skip_seed_nit = 0;
            if (!userstop && score_within(f, best)) {
                int first_new = trees_in_mem;
                // These trees already lie in the slots after the last tree; storing them in order
                // makes them count as trees in memory.
                for (int i = n; i < count; ++i) full_store_tree(list[i], trees_in_mem);
                if (score_better(f, best))
                    for (int i = first_new; i < trees_in_mem; ++i) {
                        // dofuse returns only a score, so the new trees are rescored until one
                        // reaches it, and that one becomes the best tree.
                        schgettree(mem_tree[i]);
                        if (score_within(schoptimize(anx, sch_score), f)) {
                            copy_ratss_tree(anx, tbuf_ratss);
                            break;
                        }
                    }
                best = f;
                if (overall_bestscore < 0 || f < overall_bestscore) overall_bestscore = f;
            }
            curalg = alg_pinon;
            loset(mark);
            if (xreport_status_reps) report_search_status(1, best);
        }
    }
    // Without going back, the caller gets the starting tree, so its slot keeps it; the trees found
    // by the cycles are in the slots added after start.
    if (!ratssgoback) copy_ratss_tree(start_tree, tree);
    // no cycle ended: the tree's own score is the score reached
    if (best == NO_BEST) {
        copy_ratss_tree(tree, anx);
        best = schoptimize(anx, sch_score);
    }
    return best;
}

int set_ratss_options()
{
    search_options_guard refused;
    gtnb();
    // Showing the settings returns 0, which pinon_fijocom takes as nothing to run.
    if (peep() == ';') {
        show_ratss_options();
        return 0;
    }
    int words = 0;
    while (isalpha(peep())) {
        rdcmd();
        std::string word = cmdname;
        // The first entry for which brevcomp gives 0 is taken, so the order of ratss_words decides
        // if a word fits more than one.
        int option = 0;
        while (option < NUM_RATSS && brevcomp(word.c_str(), ratss_words[option])) ++option;
        if (option == NUM_RATSS) myerr("Unidentified string in sectorial search options: %s", word.c_str());
        apply_ratss_option(option);
        ++words;
    }
    return words;
}

void show_ratss_options()
{
    newln();
    joinem("Pinon fijo settings: \n     * ");
    myp("Dividing tree in chunks of %i taxa approx.\n     * ", ratss_chunksize);
    myp("Constant for HTU probability is %.2f (approximmate\n       ", (1000 - ratssconcav) / 10);
    joinem("probabilities for 1st to 4th level descendants,\n       in 50-taxon subtree: ");
    // Repeats the pick of perturb_terminal_sets for a list of 100 nodes and all 100 values of r,
    // so the counts are percentages. With ratssconcav = 10 the index runs from 90 down to 9, and
    // 48 draws fall in the fourth group; deeper picks are not counted.
    int counts[4] = {};
    for (int r = 0; r < 100; ++r) {
        int p = static_cast<int>(100 * ratssconcav / (ratssconcav + r + 1));
        if (p <= 0) ++counts[0];
        else if (p <= 2) ++counts[1];
        else if (p <= 6) ++counts[2];
        else if (p <= 15) ++counts[3];
    }
    myp("%i, %i, %i, %i", counts[0], counts[1], counts[2], counts[3]);
    myp("%%)\n     * Search phase uses %i rounds of drifting\n       ", ratss_driftcycles);
    myp("(with fit diff. %.3f and relative diff. %.3f)\n     * ", ratss_fitd, ratss_rfitd);
    if (ratss_autofuse) myp("Auto-fusing results every %i cycles", ratss_autofuse);
    else joinem("Not auto-fusing results");
    if (ratssgoback) joinem("\n     * If new tree is worse, go back to previous tree");
    newln();
    newln();
}

void pinon_fijocom()
{
    int single = -1;
    if (isdigit(peep())) single = gtnu();
    int c = peep();
    if (c != ':' && c != ';' && c != '=') myerr("Wrong argument for pinon fijo: %c", c);
    if (c == '=' || c == ':') {
        int slack = mem_slack_for_sectors;
        // With ':' the command ends once the settings are read; with '=' it goes on to the search.
        int words = set_ratss_options();
        if (!words) {
            notime();
            return;
        }
        if (slack != mem_slack_for_sectors) {
            if (c == '=') {
                // The old slack is put back before the error, so the refused change leaves no
                // trace.
                mem_slack_for_sectors = slack;
                errmsg("Memory slack for sectors can't be changed with '=' --use ':' instead");
            }
            wipetag(&schtag);
        }
        if (c == ':') {
            notime();
            return;
        }
    } else gtnb();
    notreeerror();
    if (single >= 0) isatree(single);
    if (self_weighted()) errmsg("Cannot run pinon fijo under auto-weighted optimization");
    if (actlandnc) errmsg("Cannot run pinon fijo for landmark data");
    search_begins();
    curalg = alg_pinon;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    current_replication = -1;
    current_treenum = 0;
    report_search_status(0, -1);
    randinit();
    int first = single < 0 ? 0 : single;
    // The end is fixed before the loop, because the cycles add trees to memory and those are not
    // to be searched in turn.
    int end = single < 0 ? trees_in_mem : single + 1;
    double best = NO_SCORE;
    for (int i = first; i < end; ++i) {
        if (stop_between_replications()) break;
        current_treenum = i;
        schgettree(mem_tree[i]);
        // The cycles work on a copy, since pinon_fijo keeps the starting tree in slot i and may
        // need to return it.
        copy_ratss_tree(anx, buf_pinfij);
        double s = pinon_fijo(buf_pinfij, i);
        copy_ratss_tree(buf_pinfij, mem_tree[i]);
        if (overall_bestscore < 0 || overall_bestscore > s) overall_bestscore = s;
        best = std::min(best, s);
        if (userstop) break;
        if (report_status && xreport_status_trees && (i + 1) % xreport_status_trees == 0) report_search_status(1, s);
    }
    rebuild_hash_chains();
    search_report_scope reporting;
    report_search_status(1, -1);
    doing_a_search = 0;
    // the best of the trees kept; of the tree searched when it is one of them
    if (ratss_nokeepall) best = clean_mem_trees("resulting");
    else if (single < 0) best = rescore_kept_trees(best);
    put_in_autotreegroups(0, trees_in_mem, "pinon_fijo");
    if (userstop) {
        newln();
        joinem("Search was interrupted...");
        newln();
    }
    show_numrearrangs();
    isaconstsch();
    joinem("Pinon Fijo, best score: ", treescoretxt(best), ".");
    newln();
    doing_a_search = 1;
}
