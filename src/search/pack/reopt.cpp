// Incremental re-optimization after a join, a clip or an applied move. For
// every unit (a packed cell, an unpacked Fitch field, a continuous character,
// and through reoptimize_sankoff_to_root every step-matrix character) the
// down sets are recomputed from the changed node towards the root until they
// come out unchanged, then final and branch sets are recomputed downwards,
// descending only below nodes whose final sets changed. While TBR clips with
// node clusters, renewed branch sets are merged into the clusters' unions.
#include "search/pack/reopt.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "kernels/fitch_words.h"
#include "kernels/reopt_steps.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/clusters.h"
#include "data/data.h"
#include "optim/weights.h"
#include "trees/treemodel.h"

namespace {

// Serves as the "not computed" mark for final intervals, as 0 does for final state sets: a
// recomputed interval can never equal it, so a marked node cannot be mistaken for an up-to-date
// one.
constexpr uint32_t INVALID_IV = 1;        // low end 1, high end 0: no real interval


// Widens the one range that covers the cluster's altered cells. With a range of 5..9, a change in
// cell 12 gives 5..12, so the range may also hold cells that did not change.
inline void mark_changed(node_cluster_rec& k, int cell)
{
    if (cell < k.first_changed) k.first_changed = cell;
    if (cell > k.last_changed) k.last_changed = cell;
    k.changed = 1;
}

// Intersection and exactness flags of a cluster cell that takes branch set w.
inline void filter_upkeep(node_cluster_rec& cl, int k, uint32_t w, uint8_t& union_exact, uint8_t& isect_exact)
{
    // The skip bits are packed 32 to a word, so cell 37 is bit 5 of word 1. Cluster
    // zero_skip_cluster ignores its skip bits and has its exactness flags kept for every cell.
    bool skip = (&cl - clusmat) != zero_skip_cluster && (cl.skip_cells[k >> 5] >> (k & 31) & 1);
    if (!skip) {
        // Both tests need the union and intersection as they stood before w is merged. With union
        // 0110 and w 0100, state 0010 is missing from w and union_exact falls to 0. The flags are
        // only ever cleared here, so one mismatch persists through later calls.
        if (cl.union_cells[k] & ~w) union_exact = 0;
        if (w & ~cl.isect_cells[k]) isect_exact = 0;
    }
    // The intersection is narrowed for skipped cells too, since skipping concerns the flags alone.
    // Its altered range, and_first..and_last, is kept apart from the range of the union.
    if (cl.isect_cells[k] & ~w) {
        cl.isect_cells[k] &= w;
        if (k < cl.and_first) cl.and_first = k;
        if (k > cl.and_last) cl.and_last = k;
        cl.changed = 1;
    }
}

// Cluster upkeep of packed cell k for node x's renewed branch set.
inline void packed_cell_to_cluster(int x, int k)
{
    node_cluster_rec& cl = clusmat[isinclu[x]];
    uint32_t w = pem[x].up[k];
    // Must come before the union takes w: afterwards the flags would be judged against a union
    // that already contains the new states.
    if (sch_ands_on && cl.isect_cells) filter_upkeep(cl, k, w, cl.union_exact[k], cl.isect_exact[k]);
    // States are only added. If the renewed branch set has lost a state, the union keeps it, so it
    // remains a superset of the set rather than an exact record.
    if (w & ~cl.union_cells[k]) {
        cl.union_cells[k] |= w;
        mark_changed(cl, k);
    }
}

// A packed word of one field width: a 32-bit cell, or with the 64-bit option
// two consecutive cells walked together (the walk goes on while either
// changes; recomputing an unchanged half gives it its same value).
template <int WIDTH, class W> struct packed_unit {
    using P = aliasing_t<W>;
    // Counts words of type W, not cells: with 64-bit words, k = 3 stands for cells 6 and 7.
    int k;
    static P* at(uint32_t* p) { return reinterpret_cast<P*>(p); }
    bool down(int e) const
    {
        down_word<W> s = fitch_down_step<WIDTH, W>(at(pem[lef[e]].down)[k], at(pem[rig[e]].down)[k]);
        P* ed = at(pem[e].down);
        P* eu = at(pem[e].down_union);
        // A change in down_union alone has to count as a change. The final set of e is computed
        // from it, and a climb that stops at e starts its descent below e, leaving that final set
        // as it was.
        if (s.down == ed[k] && s.down_union == eu[k]) return false;
        ed[k] = s.down;
        eu[k] = s.down_union;
        return true;
    }
    // No computed state set is empty, so a zero final set makes the later up step report a change.
    // That carries the descent through every node the climb has passed.
    void invalidate(int e) const { at(pem[e].final)[k] = 0; }
    void root_final() const { at(pem[ntax].final)[k] = at(pem[ntax].down)[k]; }
    bool up(int d) const
    {
        W F = at(pem[parent_of(sch_curtree, d)].final)[k], D = at(pem[d].down)[k];
        // States of the parent's final set that d's down set lacks. O then has ones throughout
        // each field where such a state exists, which lets one expression treat all fields of the
        // word without branching.
        W y = F & ~D;
        W O = filled_nonempty<W, WIDTH>(y);
        if (d < ntax) {
            at(pem[d].up)[k] = F | (D & O);
            return false;
        }
        // A field keeps F where F lies within D; elsewhere it takes D plus the states of F found
        // in down_union. With F = 0001, D = 0010 and down_union = 0111, f is 0011. The branch set
        // then joins f with F.
        W f = (F & ~O) | (O & (D | (F & at(pem[d].down_union)[k])));
        at(pem[d].up)[k] = f | F;
        P* fin = at(pem[d].final);
        if (f == fin[k]) return false;
        fin[k] = f;
        return true;
    }
    void up_is_down(int x) const { at(pem[x].up)[k] = at(pem[x].down)[k]; }
    // The root of a clipped subtree has no parent to draw on, so its final set is simply its down
    // set. The result tells the caller whether the subtree below needs a descent.
    bool clip_root(int c) const
    {
        P* fin = at(pem[c].final);
        W d = at(pem[c].down)[k];
        if (fin[k] == d) return false;
        fin[k] = d;
        return true;
    }
    // Clusters are kept in 32-bit cells whatever the word size, so a 64-bit word is handed over as
    // its two halves. The branch set of x must already be renewed.
    void to_cluster(int x) const
    {
        if constexpr (sizeof(W) == 4) packed_cell_to_cluster(x, k);
        else {
            packed_cell_to_cluster(x, 2 * k);
            packed_cell_to_cluster(x, 2 * k + 1);
        }
    }
    // How many nodes with unchanged sets a climb may pass before it stops; with 0 the first one
    // ends it.
    static constexpr int slack = 0;
};

// An unpacked Fitch character (16- or 32-bit field).
struct fitch_unit {
    int j;
    bool down(int e) const
    {
        uint32_t a = fitchset(pem[lef[e]].down, j), b = fitchset(pem[rig[e]].down, j);
        uint32_t x = a & b;
        // Fitch's rule: the intersection if there is one, otherwise the union. With a = 0011 and b
        // = 0110, d is 0010 and du is 0111. With a = 0001 and b = 0100, d is 0101 and du is
        // fitch_all(j), so the up step can then keep all of the parent's states.
        uint32_t d = x ? x : (a | b);
        uint32_t du = x ? (a | b) : fitch_all(j);
        if (d == fitchset(pem[e].down, j) && du == fitchset(pem[e].down_union, j)) return false;
        put_fitchset(pem[e].down, j, d);
        put_fitchset(pem[e].down_union, j, du);
        return true;
    }
    void invalidate(int e) const { put_fitchset(pem[e].final, j, 0); }
    void root_final() const { put_fitchset(pem[ntax].final, j, fitchset(pem[ntax].down, j)); }
    bool up(int d) const
    {
        uint32_t F = fitchset(pem[parent_of(sch_curtree, d)].final, j), D = fitchset(pem[d].down, j);
        if (d < ntax) {
            // A terminal gets only a branch set and has no final set to compare, so returning
            // false also ends the descent here.
            put_fitchset(pem[d].up, j, (F & ~D) ? (F | D) : F);
            return false;
        }
        uint32_t f = (F & ~D) ? (D | (F & fitchset(pem[d].down_union, j))) : F;
        put_fitchset(pem[d].up, j, f | F);
        if (f == fitchset(pem[d].final, j)) return false;
        put_fitchset(pem[d].final, j, f);
        return true;
    }
    void up_is_down(int x) const { put_fitchset(pem[x].up, j, fitchset(pem[x].down, j)); }
    bool clip_root(int c) const
    {
        // Done before the comparison, so that the branch set is renewed even when the final set
        // turns out to be current.
        up_is_down(c);
        if (fitchset(pem[c].final, j) == fitchset(pem[c].down, j)) return false;
        put_fitchset(pem[c].final, j, fitchset(pem[c].down, j));
        return true;
    }
    void to_cluster(int x) const
    {
        node_cluster_rec& cl = clusmat[isinclu[x]];
        int cell = fitch_cell(j);
        uint32_t w = fitchset(pem[x].up, j);
        if (sch_ands_on && cl.isect_cells) {
            // Two 16-bit characters share one cell and therefore one flag: characters 4 and 5 both
            // use index 2. A mismatch in either clears it for both. A 32-bit character has a flag
            // of its own.
            uint8_t& ue = j < nc16 ? cl.union_exact16[j / 2] : cl.union_exact32[j - nc16];
            uint8_t& ie = j < nc16 ? cl.isect_exact16[j / 2] : cl.isect_exact32[j - nc16];
            bool skip = (&cl - clusmat) != zero_skip_cluster && (cl.skip_cells[cell >> 5] >> (cell & 31) & 1);
            uint32_t isect = fitchset(cl.isect_cells, j);
            if (!skip) {
                if (fitchset(cl.union_cells, j) & ~w) ue = 0;
                if (w & ~isect) ie = 0;
            }
            if (isect & ~w) {
                put_fitchset(cl.isect_cells, j, isect & w);
                if (cell < cl.and_first) cl.and_first = cell;
                if (cell > cl.and_last) cl.and_last = cell;
                cl.changed = 1;
            }
        }
        // The union is read and extended only after the filter flags have been judged against its
        // old value, the same order as for packed cells.
        uint32_t have = fitchset(cl.union_cells, j);
        if (w & ~have) {
            put_fitchset(cl.union_cells, j, have | w);
            mark_changed(cl, cell);
        }
    }
    static constexpr int slack = 0;
};

// A continuous character.
struct cont_unit {
    int j;
    bool down(int e) const
    {
        uint32_t before = contmat[e].down_iv[j];
        int added;
        cont_down_step(e, j, &added);
        // Only the down interval decides whether the climb sees a change, and the step count
        // returned in added is not used.
        return contmat[e].down_iv[j] != before;
    }
    void invalidate(int e) const { contmat[e].final_iv[j] = INVALID_IV; }
    void root_final() const { contmat[ntax].final_iv[j] = contmat[ntax].down_iv[j]; }
    bool up(int d) const { return cont_up_step(d, j); }
    void up_is_down(int x) const { contmat[x].up_iv[j] = contmat[x].down_iv[j]; }
    bool clip_root(int c) const
    {
        up_is_down(c);
        if (contmat[c].final_iv[j] == contmat[c].down_iv[j]) return false;
        contmat[c].final_iv[j] = contmat[c].down_iv[j];
        return true;
    }
    void to_cluster(int x) const
    {
        node_cluster_rec& cl = clusmat[isinclu[x]];
        uint32_t iv = contmat[x].up_iv[j], c = cl.cont_ivs[j];
        // The cluster holds one enclosing interval, so gaps between members are covered as well:
        // 10..20 joined with 15..30 becomes 10..30, and 10..12 joined with 18..20 becomes 10..20.
        if (iv_lo(iv) < iv_lo(c) || iv_hi(iv) > iv_hi(c)) {
            uint32_t lo = iv_lo(iv) < iv_lo(c) ? iv_lo(iv) : iv_lo(c);
            uint32_t hi = iv_hi(iv) > iv_hi(c) ? iv_hi(iv) : iv_hi(c);
            cl.cont_ivs[j] = make_iv(lo, hi);
            cl.changed = 1;
        }
    }
    // A climb for a continuous character passes two unchanged nodes and stops at the third. The
    // count covers the whole climb and is not reset when a later node does change.
    static constexpr int slack = 2;
};

// One unit's walk: up from a until the sets stop changing, seeds for a
// clipped subtree, then down where final sets change.
template <class U> void unit_walk(const U& u, int a, int c, bool clusters)
{
    const int rootnode = ntax;
    short* list = reoplist;
    // Here b is the node whose parent is recomputed next, and g is the node visited before b, so
    // that on reaching the root g is the root's child on the path. If the climb begins at the
    // root, g is the root itself.
    int n = 0, b = a, g = a, unchanged = 0;
    for (;;) {
        if (b == rootnode) {
            // The descent starts at both children of the root, the path child and node 0; node 0
            // is not listed twice when the climb itself came from it.
            list[n++] = static_cast<short>(g);
            if (g != 0) list[n++] = 0;
            u.root_final();
            break;
        }
        int e = parent_of(sch_curtree, b);
        if (!u.down(e)) {
            if (unchanged < U::slack) {
                ++unchanged;
                // The passed node must be marked even though its down set held, because the
                // descent now starts above it and has to get through to the nodes below.
                u.invalidate(e);
                g = b;
                b = e;
                continue;
            }
            // The final set of e still stands, so the descent can start at b, whose own down set
            // may be new.
            list[n++] = static_cast<short>(b);
            if (e == rootnode) {
                u.root_final();
                if (b != 0) list[n++] = 0;
            }
            break;
        }
        u.invalidate(e);
        g = b;
        b = e;
    }
    int start = 0;
    bool tbr_clusters = clusters && sch_tbring;
    if (c < 0) {
        // A climb from node 0 lists only node 0 itself, so its sister, the root's other child, has
        // to be added here.
        if (a == 0) list[n++] = sis[0];
    } else if (c > ntax) {
        // With the walk at the root and an internal node clipped, node 0 has no neighbour to take
        // states from and its branch set is its down set. Setting start to 2 drops the two entries
        // the climb listed, the root and node 0, which would otherwise overwrite this.
        if (a == rootnode) {
            u.up_is_down(0);
            if (tbr_clusters) u.to_cluster(0);
            start = 2;
        }
        if (u.clip_root(c)) {
            list[n++] = lef[c];
            list[n++] = rig[c];
        }
    } else if (sch_tbring) {
        // A clipped terminal has no subtree to descend into; only its branch set is needed, and
        // only while TBR is on.
        u.up_is_down(c);
        if (tbr_clusters) u.to_cluster(c);
    }
    // The list grows while it is read. Children are appended after their parent has been handled,
    // so each up step finds the parent's final set already renewed.
    for (int i = start; i < n; ++i) {
        int d = list[i];
        if (d == rootnode) continue;
        bool changed = u.up(d);
        if (tbr_clusters) u.to_cluster(d);
        // Terminals are excluded before lef and rig are read. An internal node with an unchanged
        // final set ends the descent on its side.
        if (d >= ntax && changed) {
            list[n++] = lef[d];
            list[n++] = rig[d];
        }
    }
}

// The packed words walked together (word_block): up to 64 consecutive words
// of one node row, a bit of a mask for each; the masks of each field width.

inline uint64_t low_bits(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// Calls f.template operator()<WIDTH>(word, bit) for every word of mask m.
template <class F> inline void for_words(const word_block& bl, uint64_t m, F&& f)
{
    // Takes the set bits from the lowest upwards, clearing each in turn. Mask 1010 with k0 = 64
    // gives words 65 and 67. The callback gets the bit too, so that it can build a result mask for
    // the same block.
    for (uint64_t x = m & bl.m2; x; x &= x - 1) {
        int i = __builtin_ctzll(x);
        f.template operator()<2>(bl.k0 + i, 1ull << i);
    }
    for (uint64_t x = m & bl.m4; x; x &= x - 1) {
        int i = __builtin_ctzll(x);
        f.template operator()<4>(bl.k0 + i, 1ull << i);
    }
    for (uint64_t x = m & bl.m8; x; x &= x - 1) {
        int i = __builtin_ctzll(x);
        f.template operator()<8>(bl.k0 + i, 1ull << i);
    }
}

// The steps of the unit walk on the words of a mask of one node, the node's
// rows fetched once (the same steps as packed_unit's, word by word). WIDE
// takes the costly steps (and the cluster upkeep without filters) from the
// AVX-512 kernels (64-bit words only).
template <class W, bool WIDE> struct node_words {
    using P = aliasing_t<W>;
    static P* at(uint32_t* p) { return reinterpret_cast<P*>(p); }
    static cell_word* wide(uint32_t* p) { return reinterpret_cast<cell_word*>(p); }
    const word_block& bl;

    // Down sets of e from its descendants; the words whose sets changed.
    uint64_t down(int e, uint64_t m) const
    {
        if constexpr (WIDE)
            return reopt_down_avx512(bl, m, wide(pem[lef[e]].down), wide(pem[rig[e]].down), wide(pem[e].down),
                                     wide(pem[e].down_union));
        const P* A = at(pem[lef[e]].down);
        const P* B = at(pem[rig[e]].down);
        P* D = at(pem[e].down);
        P* U = at(pem[e].down_union);
        uint64_t changed = 0;
        // Words whose sets hold are left unwritten and their bit stays clear; the caller drops
        // them from the climb.
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t bit) {
            down_word<W> s = fitch_down_step<WIDTH, W>(A[k], B[k]);
            if (s.down == D[k] && s.down_union == U[k]) return;
            D[k] = s.down;
            U[k] = s.down_union;
            changed |= bit;
        });
        return changed;
    }
    void invalidate(int e, uint64_t m) const
    {
        P* F = at(pem[e].final);
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t) { F[k] = 0; });
    }
    void root_final(uint64_t m) const
    {
        P* F = at(pem[ntax].final);
        const P* D = at(pem[ntax].down);
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t) { F[k] = D[k]; });
    }
    // Final and up sets of d; the words whose final set changed.
    uint64_t up(int d, uint64_t m) const
    {
        // The parent's final row has to be complete for all words of m before this call, in the
        // kernels as in the loops below.
        if constexpr (WIDE) {
            if (d < ntax) {
                reopt_up_leaf_avx512(bl, m, wide(pem[parent_of(sch_curtree, d)].final), wide(pem[d].down), wide(pem[d].up));
                return 0;
            }
            return reopt_up_avx512(bl, m, wide(pem[parent_of(sch_curtree, d)].final), wide(pem[d].down), wide(pem[d].down_union),
                                   wide(pem[d].up), wide(pem[d].final));
        }
        const P* F = at(pem[parent_of(sch_curtree, d)].final);
        const P* D = at(pem[d].down);
        P* up = at(pem[d].up);
        if (d < ntax) {
            for_words(bl, m, [&]<int WIDTH>(int k, uint64_t) {
                W O = filled_nonempty<W, WIDTH>(static_cast<W>(F[k] & ~D[k]));
                up[k] = F[k] | (D[k] & O);
            });
            return 0;
        }
        const P* U = at(pem[d].down_union);
        P* fin = at(pem[d].final);
        uint64_t changed = 0;
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t bit) {
            W f0 = F[k], d0 = D[k];
            W O = filled_nonempty<W, WIDTH>(static_cast<W>(f0 & ~d0));
            W f = (f0 & ~O) | (O & (d0 | (f0 & U[k])));
            up[k] = f | f0;
            if (f == fin[k]) return;
            fin[k] = f;
            changed |= bit;
        });
        return changed;
    }
    void up_is_down(int x, uint64_t m) const
    {
        P* up = at(pem[x].up);
        const P* D = at(pem[x].down);
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t) { up[k] = D[k]; });
    }
    uint64_t clip_root(int c, uint64_t m) const
    {
        P* fin = at(pem[c].final);
        const P* D = at(pem[c].down);
        uint64_t changed = 0;
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t bit) {
            if (fin[k] == D[k]) return;
            fin[k] = D[k];
            changed |= bit;
        });
        return changed;
    }
    void to_cluster(int x, uint64_t m) const
    {
        // The kernel keeps unions only. While intersections are in use the code falls through to
        // the cell-by-cell upkeep, which handles them as well.
        if constexpr (WIDE)
            if (!sch_ands_on) {
                node_cluster_rec& cl = clusmat[isinclu[x]];
                if (reopt_to_cluster_avx512(bl, m, wide(pem[x].up), wide(cl.union_cells), cl.first_changed, cl.last_changed))
                    cl.changed = 1;
                return;
            }
        for_words(bl, m, [&]<int WIDTH>(int k, uint64_t) {
            if constexpr (sizeof(W) == 4) packed_cell_to_cluster(x, k);
            else {
                packed_cell_to_cluster(x, 2 * k);
                packed_cell_to_cluster(x, 2 * k + 1);
            }
        });
    }
};

// The unit walk of a block of packed words at once: one climb of the path for
// all of them (each word leaves it where its own sets stop changing), then a
// descent that visits each node once with the words whose walk reaches it.
// Every word gets exactly the sets and cluster unions its own unit walk gives.
template <class W, bool WIDE> void block_walk(const word_block& bl, int a, int c, bool clusters)
{
    const int rootnode = ntax;
    const uint64_t all = bl.m2 | bl.m4 | bl.m8;
    const node_words<W, WIDE> u{bl};
    short* path = reoppath;
    uint64_t* starts = reopmasks;                   // words whose descent starts at path[j]
    short* todo = reoplist;                         // the rest of the descent: nodes
    // Shares the reopmasks buffer: entries 0 to hinod hold the masks of the path, and the stack's
    // masks follow them. A path longer than hinod + 1 nodes would run into the stack.
    uint64_t* todo_words = reopmasks + hinod + 1;   // and their words
    int n = 0;
    // phase 1: up
    uint64_t active = all, zero_start = 0;
    int depth = 0, b = a;
    path[0] = static_cast<short>(a);
    starts[0] = 0;
    for (;;) {
        if (b == rootnode) {
            u.root_final(active);
            // The path entry below the root is where these words start down. At depth 0 the walk
            // began at the root, and the mask goes to that entry, which the descent passes over.
            int g = depth ? path[depth - 1] : a;
            starts[depth ? depth - 1 : 0] |= active;
            if (g != 0) zero_start |= active;
            break;
        }
        int e = parent_of(sch_curtree, b);
        uint64_t changed = u.down(e, active);
        // Splits the words at this node. If words 111 are climbing and only 011 change at e, word
        // 2 starts its descent at path[depth] while words 0 and 1 go on up.
        uint64_t stopped = active & ~changed;
        starts[depth] |= stopped;
        if (stopped && e == rootnode) {
            u.root_final(stopped);
            if (b != 0) zero_start |= stopped;
        }
        if (!changed) break;
        // Only words that climb on are marked. For the stopped ones the final set of e is still
        // valid and will be read by the up step of its child.
        u.invalidate(e, changed);
        active = changed;
        b = e;
        path[++depth] = static_cast<short>(e);
        starts[depth] = 0;
    }
    // phase 2: seeds
    bool tbr_clusters = clusters && sch_tbring;
    auto push = [&](int node, uint64_t words) {
        if (!words) return;
        todo[n] = static_cast<short>(node);
        todo_words[n++] = words;
    };
    if (c < 0) {
        if (a == 0) push(sis[0], all);
    } else if (c > ntax) {
        // Node 0 stands alone on this side, so the starts recorded by the climb are cancelled;
        // otherwise a later visit would replace the branch set given here.
        if (a == rootnode) {
            u.up_is_down(0, all);
            if (tbr_clusters) u.to_cluster(0, all);
            zero_start = 0;
            starts[0] = 0;
        }
        // Only words whose final set at c really changed are sent into the clipped subtree, and
        // both children get the same mask.
        uint64_t rerooted = u.clip_root(c, all);
        push(lef[c], rerooted);
        push(rig[c], rerooted);
    } else if (sch_tbring) {
        u.up_is_down(c, all);
        if (tbr_clusters) u.to_cluster(c, all);
    }
    push(0, zero_start);
    // phase 3: down, the path from its top, then the rest
    auto visit = [&](int d, uint64_t words) {
        uint64_t changed = u.up(d, words);
        if (tbr_clusters) u.to_cluster(d, words);
        return changed;
    };
    uint64_t inherited = 0;
    // Going from the top of the path downwards lets words that start at a node join those arriving
    // from its parent, so each path node is visited once.
    for (int j = depth; j >= 0; --j) {
        int d = path[j];
        uint64_t words = starts[j] | inherited;
        inherited = 0;
        if (d == rootnode || !words) continue;
        uint64_t changed = visit(d, words);
        if (!changed) continue;
        int next = j ? path[j - 1] : -1;
        for (int ch : {static_cast<int>(lef[d]), static_cast<int>(rig[d])}) {
            // The path child is not pushed: its words wait in inherited for the next turn of the
            // loop. The child off the path goes on the stack.
            if (ch == next) inherited = changed;
            else push(ch, changed);
        }
    }
    // The stack is emptied from its end, so nodes come in another order than in the unit walk. A
    // child is still pushed only after its parent's visit, which is all the sets depend on.
    while (n) {
        --n;
        int d = todo[n];
        uint64_t changed = visit(d, todo_words[n]);
        // Terminals report no changed words, which keeps lef and rig from being read for them.
        if (changed) {
            push(lef[d], changed);
            push(rig[d], changed);
        }
    }
}

// The arguments are the ends of consecutive ranges: width 2 up to e2, width 4 up to e4, width 8 up
// to e8. With 50, 70 and 100, the first block has words 0-49 of width 2 and 50-63 of width 4; the
// second has bits 0-5 of width 4 and bits 6-35 of width 8.
template <class W, bool WIDE = false> void packed_walk(int a, int c, bool clusters, int e2, int e4, int e8)
{
    for (int k0 = 0; k0 < e8; k0 += 64) {
        int top = e8 - k0 < 64 ? e8 - k0 : 64;
        // Clamps a range end to this block: an end before k0 gives an empty mask, one past the
        // block gives all its words.
        auto below = [k0, top](int end) { return low_bits(end - k0 < 0 ? 0 : end - k0 < top ? end - k0 : top); };
        word_block bl{k0, below(e2), below(e4) & ~below(e2), low_bits(top) & ~below(e4)};
        block_walk<W, WIDE>(bl, a, c, clusters);
    }
}

// Brings the tree up to date from node a. A negative c means nothing is clipped; otherwise c is
// the root of the clipped part, which is seeded separately. Every kind of character is walked
// independently, so one may stop climbing where another goes on.
void reoptimize(int a, int c, bool clusters)
{
    // When something is clipped and a is node 0, there is nothing to recompute below the root, so
    // the walk starts at the root itself.
    if (a == 0) {
        if (c >= 1) a = ntax;
    } else if (c < 0) {
        // Emptying the parent's down sets ensures that the first down step on its state sets
        // reports a change. Otherwise sets that happened to match would stop the climb there and
        // leave the parent's final set unrenewed.
        int p = parent_of(sch_curtree, a);
        if (p >= ntax && p != ntax)
            for (int k = 0; k < char_cells; ++k) pem[p].down[k] = 0;
    }
    // With the union/intersection filters the cluster flags depend on the
    // order in which nodes reach a cluster: those searches keep one walk per word.
    bool word_parallel = !(sch_ands_on && clusters && sch_tbring);
    if (word_parallel && have_64bit_cells && reopt_avx512)
        packed_walk<uint64_t, true>(a, c, clusters, nc2_64, nc4_64, nc8_64);
    else if (word_parallel && have_64bit_cells) packed_walk<uint64_t>(a, c, clusters, nc2_64, nc4_64, nc8_64);
    else if (word_parallel) packed_walk<uint32_t>(a, c, clusters, nc2, nc4, nc8);
    else if (have_64bit_cells) {
        // These bounds count 64-bit words, unlike the ones in the 32-bit branch, which count
        // cells.
        for (int k = 0; k < nc2_64; ++k) unit_walk(packed_unit<2, uint64_t>{k}, a, c, clusters);
        for (int k = nc2_64; k < nc4_64; ++k) unit_walk(packed_unit<4, uint64_t>{k}, a, c, clusters);
        for (int k = nc4_64; k < nc8_64; ++k) unit_walk(packed_unit<8, uint64_t>{k}, a, c, clusters);
    } else {
        for (int k = 0; k < nc2; ++k) unit_walk(packed_unit<2, uint32_t>{k}, a, c, clusters);
        for (int k = nc2; k < nc4; ++k) unit_walk(packed_unit<4, uint32_t>{k}, a, c, clusters);
        for (int k = nc4; k < nc8; ++k) unit_walk(packed_unit<8, uint32_t>{k}, a, c, clusters);
    }
    // Step-matrix and continuous characters are also reached only past this test, so the flag must
    // be set when any of them is in use.
    if (!have_unpacked) return;
    // The 16-bit characters come first in the numbering and the 32-bit ones follow from nc16 on.
    for (int j = 0; j < nc16 + nc32; ++j) unit_walk(fitch_unit{j}, a, c, clusters);
    if (num_sankoff_chars) reoptimize_sankoff_to_root(a, c, clusters);
    for (int j = 0; j < num_cont; ++j) unit_walk(cont_unit{j}, a, c, clusters);
}

}  // namespace

void reoptimize_after_move(int a, int c) { reoptimize(a, c, true); }

// Renews the same node sets but leaves the clusters' unions and intersections as they were.
void limited_reoptimize_after_move(int a, int c) { reoptimize(a, c, false); }

// Recomputes down sets from a up to and including stop, with no early end when sets come out
// unchanged. The loop ends only on meeting stop, so stop must lie on the path from the starting
// node to the root.
void redo_downpass_to_node(int a, int stop)
{
    // Starting one step below an internal a makes a itself the first node recomputed. For a
    // terminal the first is its parent, and nothing is done if stop is that terminal.
    int x = a >= ntax ? lef[a] : a;
    while (x != stop) {
        x = parent_of(sch_curtree, x);
        // Final sets above the change are marked as not computed, so a later descent will not take
        // them for current.
        for (int k = 0; k < char_cells; ++k) pem[x].final[k] = 0;
        for (int j = 0; j < num_cont; ++j) contmat[x].final_iv[j] = INVALID_IV;
        if (nc8) dodn_no_weights(x);
        if (have_unpacked) xdodn(x);
        if (use_matconstraints && cncpos) {
            const uint32_t* l = cpempos[lef[x]].down;
            const uint32_t* r = cpempos[rig[x]].down;
            for (int w = 0; w < cncpos; ++w) {
                uint32_t v = l[w] & r[w];
                uint32_t e = empty2(v);
                // Each word holds 16 two-bit fields, so field 3 of word 2 is counted at index 35.
                // The counts are added to what cpossteps already holds; nothing resets them here.
                each_flag<2>(e, 16 * w, [](int f) { ++cpossteps[f]; });
                // A field with no common state becomes the full set: 01 against 10 has an empty
                // intersection and gives 11, at the cost of the one step just counted.
                cpempos[x].down[w] = v | spread2(e);
                cpempos[x].down_union[w] = l[w] | r[w];
            }
        }
    }
}

// Adds node x's branch sets to its cluster and writes the saved copies along with the working
// ones, so both contain x. For cells and intervals the changed marks are left alone, unlike in the
// to_cluster steps.
void add_unpacked_to_cluster(int x, int with_cells)
{
    node_cluster_rec& k = clusmat[isinclu[x]];
    // Covers only the cells after the packed ones, from nc8 on. Step-matrix costs and continuous
    // intervals are added whatever with_cells says.
    if (with_cells)
        for (int c = nc8; c < char_cells; ++c) {
            k.union_cells[c] |= pem[x].up[c];
            k.saved_union[c] = k.union_cells[c];
            if (sch_ands_on) {
                k.isect_cells[c] &= pem[x].up[c];
                k.saved_isect[c] = k.isect_cells[c];
            }
        }
    add_san_costs_to_cluster(x, k);
    for (int j = 0; j < num_cont; ++j) {
        uint32_t iv = contmat[x].up_iv[j], c = k.cont_ivs[j];
        // Each end is widened separately and the other end is kept: a cluster at 10..20 given
        // 5..25 becomes 5..20 here and 5..25 in the next step. The saved interval takes the new
        // end but keeps its own opposite one.
        if (iv_lo(iv) < iv_lo(c)) {
            c = make_iv(iv_lo(iv), iv_hi(c));
            k.cont_ivs[j] = make_iv(iv_lo(iv), iv_hi(k.cont_ivs[j]));
            k.saved_cont_ivs[j] = make_iv(iv_lo(iv), iv_hi(k.saved_cont_ivs[j]));
        }
        if (iv_hi(iv) > iv_hi(c)) {
            k.cont_ivs[j] = make_iv(iv_lo(k.cont_ivs[j]), iv_hi(iv));
            k.saved_cont_ivs[j] = make_iv(iv_lo(k.saved_cont_ivs[j]), iv_hi(iv));
        }
    }
}
