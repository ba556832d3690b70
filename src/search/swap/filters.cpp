// Union and intersection filters of TBR swapping: before the members of a
// destination cluster are tried, the packed words are sorted out once with the
// cluster sets (fields certain to cost a step, certain to cost nothing, and
// uncertain); the members are then checked only over the listed words, with a
// careful list repeating the words whose cluster sets may be stale. Also the
// per-node all-missing masks.
#include "search/swap/filters.h"
#include "data/data.h"
#include "search/pack/checkers.h"
#include "search/pack/fields.h"
#include "kernels/fields.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/clusters.h"
#include "trees/treemodel.h"

namespace {

// Prices inserting a clipped node or cluster at the members of a destination cluster, doing the
// shared comparison only once. Sets of the inserted side are matched against the cluster's union
// and intersection; sure steps are counted, and words still open go into shared lists. The
// checkers then walk those lists for each member and answer through ichk, so the lists must have
// been built for the same clip and cluster beforehand. The bucket memory must exist before lists
// are built with use_ordering on. Separately, per-node missing masks are combined from the two
// descendants.
struct and_bucket {
    uint32_t* list;
    uint32_t* mask;
    int count;
};

#define FILTERS_FILE_STATE(X, A) \
    X(data, and_bucket*, and_ord, nullptr)                   /* 17 buckets by number of uncertain fields */
VUK_FILE_STATE(FILTERS_FILE_STATE)
#undef FILTERS_FILE_STATE

// Fields of one word by width: flag masks of the non-empty fields.
inline uint32_t fieldflags(int width) { return width == 2 ? 0x55555555u : width == 4 ? 0x88888888u : 0x80808080u; }

// One view of the inserted side, whether node or cluster. For a single node the union and the
// intersection are the same cells.
struct sides {
    const uint32_t* Au;
    const uint32_t* Ai;
    const uint8_t* ae;  // union exactness flags of the inserted side (null: exact)
    const uint8_t* ai;
    const uint8_t* ae16;
    const uint8_t* ai16;
    const uint8_t* ae32;
    const uint8_t* ai32;
};

}  // namespace

void alloc_and_ord_list()
{
    and_ord = sch_zalloc<and_bucket>(17);
    for (int b = 0; b < 17; ++b) {
        // Any one bucket may receive every packed word, so each gets room for all nc8.
        and_ord[b].list = sch_zalloc<uint32_t>(nc8 + 1);
        and_ord[b].mask = sch_zalloc<uint32_t>(nc8 + 1);
    }
}

void set_and_list_no_weights(int a, int b, int mode)
{
    const node_cluster_rec& B = clusmat[b];
    sides A{};
    if (mode == 0) {
        A.Au = A.Ai = pem[a].up;
    } else {
        const node_cluster_rec& C = clusmat[a];
        A.Au = C.union_cells;
        A.Ai = C.isect_cells;
        A.ae = C.union_exact;
        A.ai = C.isect_exact;
        A.ae16 = C.union_exact16;
        A.ai16 = C.isect_exact16;
        A.ae32 = C.union_exact32;
        A.ai32 = C.isect_exact32;
    }
    auto flag = [](const uint8_t* f, int i) { return f ? f[i] : 1; };
    and_steps = 0;
    int n = 0, sn = 0;
    if (use_ordering)
        for (int bk = 0; bk < 17; ++bk) and_ord[bk].count = 0;
    for (int w = 0; w < nc8; ++w) {
        int width = cell_width(w);
        uint32_t flags = fieldflags(width);
        // A field with disjoint unions costs a step at every member; one with overlapping
        // intersections costs none. With 2-bit fields, unions 01 and 10 give a sure step,
        // intersections 01 and 01 a free field, and a node of 01 against union 11 and intersection
        // 00 stays uncertain.
        uint32_t stepf = ~full_w(A.Au[w] & B.union_cells[w], width) & flags;
        uint32_t freef = full_w(A.Ai[w] & B.isect_cells[w], width);
        uint32_t uncertain = flags & ~stepf & ~freef;
        // Fields already counted in and_steps are filled in, so the checker does not find them
        // empty and count them twice.
        uint32_t mask = spread_w(stepf, width);
        and_steps += __builtin_popcount(stepf);
        if (!uncertain) {
            // A settled word is still kept for the careful check when a set that settled it is not
            // flagged exact.
            bool careful = (freef && (!flag(A.ai, w) || !B.isect_exact[w])) || (stepf && (!flag(A.ae, w) || !B.union_exact[w]));
            if (careful) {
                safe_and_list[sn] = static_cast<uint32_t>(w);
                safe_and_filter[sn++] = mask;
            }
        } else {
            if (use_ordering) {
                and_bucket& bk = and_ord[__builtin_popcount(uncertain)];
                bk.list[bk.count] = static_cast<uint32_t>(w);
                bk.mask[bk.count++] = mask;
            } else {
                and_list[n] = static_cast<uint32_t>(w);
                and_filter[n++] = mask;
            }
            safe_and_list[sn] = static_cast<uint32_t>(w);
            safe_and_filter[sn++] = mask;
        }
        if (!use_ordering) {
            // nc2, nc4 and nc8 are cumulative word limits, so the list length at each limit marks
            // where the next width begins. With ordering on, the list is not filled yet and these
            // marks are not taken.
            if (w == nc2 - 1) and_nc2 = n;
            if (w == nc4 - 1) and_nc4 = n;
        }
        if (w == nc2 - 1) safe_and_nc2 = sn;
        if (w == nc4 - 1) safe_and_nc4 = sn;
    }
    // With no 2-bit words the test for nc2 - 1 never matches, and marks from an earlier call would
    // remain.
    if (nc2 == 0) and_nc2 = safe_and_nc2 = 0;
    if (nc4 == nc2) {
        and_nc4 = and_nc2;
        safe_and_nc4 = safe_and_nc2;
    }
    // Words with the most uncertain fields go first, where they can exceed the bound soonest. This
    // mixes the widths, so the checker must ask for the width of each word.
    if (use_ordering)
        for (int bk = 16; bk >= 0; --bk)
            for (int i = 0; i < and_ord[bk].count; ++i) {
                and_list[n] = and_ord[bk].list[i];
                and_filter[n++] = and_ord[bk].mask[i];
            }
    and_nc8 = n;
    safe_and_nc8 = sn;
    // Both lists carry the same masks for packed words, so both start from the same sure steps.
    safe_and_steps = and_steps;
    int n16 = n, s16 = sn;
    for (int j = 0; j < nc16 + nc32; ++j) {
        uint32_t i = fitchset(A.Ai, j) & fitchset(B.isect_cells, j);
        uint32_t u = fitchset(A.Au, j) & fitchset(B.union_cells, j);
        if (!i && u) {
            and_list[n++] = static_cast<uint32_t>(j);
            safe_and_list[sn++] = static_cast<uint32_t>(j);
        } else {
            if (!u) ++and_steps;
            bool sixteen = j < nc16;
            // Two 16-state characters share one exactness flag, while each 32-state character has
            // its own: j = 5 reads flag 2.
            int idx = sixteen ? j / 2 : j - nc16;
            bool ia = sixteen ? flag(A.ai16, idx) : flag(A.ai32, idx);
            bool ib = sixteen ? B.isect_exact16[idx] : B.isect_exact32[idx];
            bool ua = sixteen ? flag(A.ae16, idx) : flag(A.ae32, idx);
            bool ub = sixteen ? B.union_exact16[idx] : B.union_exact32[idx];
            // The careful list trusts an overlap or a sure step only when the sets behind it are
            // exact on both sides; otherwise the character is looked at again for each member.
            if (!i || !ia || !ib) {
                if (!u && ua && ub) ++safe_and_steps;
                else safe_and_list[sn++] = static_cast<uint32_t>(j);
            } else if (!u)
                ++safe_and_steps;
        }
        if (j == nc16 - 1) {
            // Unlike the packed marks, these are plain counts: the wide entries follow directly
            // after the and_nc8 words.
            and_nc16 = n - n16;
            safe_and_nc16 = sn - s16;
        }
    }
    if (!nc16) and_nc16 = safe_and_nc16 = 0;
    and_nc32 = n - n16 - and_nc16;
    safe_and_nc32 = sn - s16 - safe_and_nc16;
}

// The bounded check of one member over a list of words and fields.
static void and_list_check(const uint32_t* ins, const uint32_t* target, const uint32_t* list, const uint32_t* filter,
                           int n2, int n4, int n8, int n16, int n32, int steps, bool ordered)
{
    ichk.within_bound = 0;
    // Offsets the count so that 100000000 means exactly at the bound. With bound 5 and 2 sure
    // steps it starts at 99999997; three more steps still pass with cost 5, a fourth rejects.
    int32_t acc = steps + 100000000 - bound_in_steps(ichk.bound);
    for (int i = 0; i < n8; ++i) {
        uint32_t w = list[i];
        uint32_t x = (target[w] & ins[w]) | filter[i];
        int count;
        if (ordered) {
            int width = cell_width(static_cast<int>(w));
            count = width == 2 ? count2_32(empty2(x)) : width == 4 ? count4_32(empty4(x)) : count8_32(empty8(x));
        } else
            count = i < n2 ? count2_32(empty2(x)) : i < n4 ? count4_32(empty4(x)) : count8_32(empty8(x));
        acc += count;
        if (acc > 100000000) return;
    }
    for (int i = n8; i < n8 + n16 + n32; ++i) {
        int j = static_cast<int>(list[i]);
        if (fitchset(ins, j) & fitchset(target, j)) continue;
        // Tested before the step is added, so a total equal to the bound is still accepted.
        if (acc >= 100000000) return;
        ++acc;
    }
    ichk.cost = bound_in_steps(ichk.bound) - (100000000 - acc);
    ichk.within_bound = 1;
}

// With mode 0 one clipped node is priced; otherwise the union of cluster a stands in for its
// members.
void chk_insert_steps_and_list(int a, int b, int mode)
{
    const uint32_t* ins = mode == 0 ? (sch_tbring ? pem[a].up : pem[a].down) : clusmat[a].union_cells;
    and_list_check(ins, pem[b].up, and_list, and_filter, and_nc2, and_nc4, and_nc8, and_nc16, and_nc32, and_steps,
                   use_ordering != 0);
}

void chk_insert_steps_safe_and_list(int a, int b)
{
    // The careful list is kept in word order even when use_ordering is set, hence the fixed false
    // below.
    const uint32_t* ins = sch_tbring ? pem[a].up : pem[a].down;
    and_list_check(ins, pem[b].up, safe_and_list, safe_and_filter, safe_and_nc2, safe_and_nc4, safe_and_nc8,
                   safe_and_nc16, safe_and_nc32, safe_and_steps, false);
}

// A bit stays set only if both descendants have it, so their masks must be current first.
void set_onlymissmat(int x)
{
    for (int w = 0; w < onlymissmat_size; ++w) onlymissmat[x][w] = onlymissmat[lef[x]][w] & onlymissmat[rig[x]][w];
}

void redo_onlymissmat(int x)
{
    // Each mask word climbs separately and stops at the first unchanged ancestor, since nothing
    // above it can change through this path. The mask of x itself is not recomputed and must
    // already be right.
    for (int w = 0; w < onlymissmat_size; ++w)
        for (int y = parent_of(sch_curtree, x); y != ntax; y = parent_of(sch_curtree, y)) {
            uint32_t v = onlymissmat[lef[y]][w] & onlymissmat[rig[y]][w];
            bool same = v == onlymissmat[y][w];
            onlymissmat[y][w] = v;
            if (same) break;
        }
}
