// Character-by-character optimization: the down pass (preliminary sets,
// steps, length, fit) and the up pass (final sets) of one character on one
// tree, written once over the cell type and instantiated for 1-, 2- and
// 4-byte cells; only 4-byte cells hold continuous characters. The node sets
// live in the matrix rows nt..nodz-1 built by optmem; step matrices use the
// cost vectors built there. The packed passes fall back on these for every
// character that is not light-packed.
#include "optim/passes.h"
#include "optim/optmem.h"
#include "data/costs.h"
#include "data/data.h"
#include "optim/weights.h"
#include "trees/treemodel.h"
#include "shell/arena.h"
#include "shell/errors.h"

namespace {

// Optimizes one character on one tree in two sweeps over nodlist. The down sweep reads the list
// backward, so that descendants come first, stores a preliminary set, interval or cost vector at
// each node and adds up the steps. The up sweep reads it forward and replaces preliminary sets by
// final ones, using the ancestor's final set. Both work in the same matrix rows, so the up sweep
// needs a down sweep of the same tree before it. The kind of character picks the node routine, and
// under implied weighting the result becomes a fit.
template <class T> T** matrix_rows();
template <> uint8_t** matrix_rows<uint8_t>() { return matrix1; }
template <> uint16_t** matrix_rows<uint16_t>() { return matrix; }
template <> uint32_t** matrix_rows<uint32_t>() { return matrix4; }

// The row of ancestral states may be null; sankoff_root then allows every state.
template <class T> const T* ancrow();
template <> const uint8_t* ancrow<uint8_t>() { return ancstates1; }
template <> const uint16_t* ancrow<uint16_t>() { return ancstates; }
template <> const uint32_t* ancrow<uint32_t>() { return ancstates4; }

// The inner ~ works on a promoted int, so the cast back to T is what cuts the mask to the cell
// width, 0xff for one byte.
template <class T> constexpr uint32_t allbits() { return static_cast<T>(~T(0)); }


// Run of states lo..hi as a set.
inline uint32_t run(int lo, int hi)
{
    // The 64-bit shift keeps hi = 31 defined, where 1 << 32 would not be in 32 bits. run(2, 4) is
    // 31 with the two low bits removed, which is 28, or states 2, 3 and 4.
    uint64_t top = (uint64_t{1} << (hi + 1)) - 1;
    return static_cast<uint32_t>(top & ~((uint64_t{1} << lo) - 1));
}

// Distance from state s to the nearest state of the non-empty set d.
inline int setdist(uint32_t d, int s)
{
    if (d >> s & 1) return 0;
    int best = 1 << 30;
    uint32_t below = d & ((1u << s) - 1);
    if (below) best = s - highest_state(below);
    // Widened to 64 bits because s may be 31, which makes the shift 32. For d = {1, 6} and s = 3,
    // the state below is 2 away and the one above 3 away, so the result is 2.
    uint64_t above = static_cast<uint64_t>(d) >> (s + 1);
    if (above) {
        int a = __builtin_ctzll(above) + 1;
        if (a < best) best = a;
    }
    return best;
}

// Keeps the cheapest states seen so far: a lower cost starts the set anew, an equal one joins it.
inline void keep_cheapest(int cost, int s, int& best, uint32_t& set)
{
    if (cost < best) {
        best = cost;
        set = 1u << s;
    } else if (cost == best)
        set |= 1u << s;
}

// ---- down pass, one node ----------------------------------------------------------------

template <class T> int nonadd_node(T** m, int c, int v)
{
    // Returns the steps added at v. Two descendants share states at no cost, or else v takes their
    // union for one step.
    int k = nodfork[v];
    int d1 = lef[v];
    if (k == 2) {
        uint32_t a = m[d1][c], b = m[sis[d1]][c];
        uint32_t x = a & b;
        m[v][c] = static_cast<T>(x ? x : a | b);
        return x ? 0 : 1;
    }
    if (k == 3) {
        int d2 = sis[d1], d3 = sis[d2];
        uint32_t a = m[d1][c], b = m[d2][c], e = m[d3][c];
        uint32_t x = a & b & e;
        if (x) {
            m[v][c] = static_cast<T>(x);
            return 0;
        }
        // States found in two of the three descendants: only the third has to change, so one step.
        // Without such a state the three sets are disjoint, and any state costs two.
        uint32_t y = (b & e) | (a & (b | e));
        if (y) {
            m[v][c] = static_cast<T>(y);
            return 1;
        }
        m[v][c] = static_cast<T>(a | b | e);
        return 2;
    }
    // A node without descendants leaves this mask full, so it gets every state and adds no steps.
    uint32_t all = allbits<T>(), uni = 0;
    for (int d = d1; d >= 0; d = sis[d]) {
        all &= m[d][c];
        uni |= m[d][c];
    }
    if (all) {
        m[v][c] = static_cast<T>(all);
        return 0;
    }
    // Each state costs one step per descendant lacking it. For {0}, {0}, {1} and {1, 2}, states 0
    // and 1 cost 2 and state 2 costs 3, so the node gets {0, 1} and 2 steps. States outside the
    // union need no test, as every descendant lacks them.
    int best = k + 1;
    uint32_t set = 0;
    for (uint32_t left = uni; left; left &= ~(1u << highest_state(left))) {
        int s = highest_state(left);
        int count = 0;
        // The count stops once it passes best, but not at equality, because a tie still has to
        // join the set.
        for (int d = d1; d >= 0 && count <= best; d = sis[d])
            if (!(m[d][c] >> s & 1)) ++count;
        keep_cheapest(count, s, best, set);
    }
    m[v][c] = static_cast<T>(set);
    return best;
}

template <class T> int fewstates_node(T** m, int c, int v, uint32_t a, uint32_t b)
{
    int k = nodfork[v];
    if (k == 2) return nonadd_node<T>(m, c, v);
    int d1 = lef[v];
    if (k == 3) {
        int d2 = sis[d1], d3 = sis[d2];
        uint32_t x = m[d1][c], y = m[d2][c], z = m[d3][c];
        uint32_t all = x & y & z;
        if (all) {
            m[v][c] = static_cast<T>(all);
            return 0;
        }
        // With only two states in play, three sets with nothing in common still have a state
        // shared by two of them, so the cost is exactly one step.
        m[v][c] = static_cast<T>((y & z) | (x & (y | z)));
        return 1;
    }
    // i counts the descendants lacking b and j those lacking a. For {a}, {b}, {b} and {a, b}, i is
    // 1 and j is 2, so the node gets b for one step; equal counts keep both states.
    int i = 0, j = 0;
    for (int d = d1; d >= 0; d = sis[d]) {
        if (!(m[d][c] & b)) ++i;
        if (!(m[d][c] & a)) ++j;
    }
    if (i < j) {
        m[v][c] = static_cast<T>(b);
        return i;
    }
    m[v][c] = static_cast<T>(i == j ? a | b : a);
    return j;
}

template <class T> int additive_node(T** m, int c, int v)
{
    int k = nodfork[v];
    int d1 = lef[v];
    if (k == 2) {
        uint32_t a = m[d1][c], b = m[sis[d1]][c];
        uint32_t x = a & b;
        if (x) {
            m[v][c] = static_cast<T>(x);
            return 0;
        }
        // Sets that do not interleave are joined by the run between their facing ends: {1, 2} and
        // {5} give states 2 to 5 and 3 steps. Interleaved sets such as {1, 5} and {3} go on to the
        // general search below, which gives 1 to 5 and 2 steps.
        if (highest_state(a) < lowest_state(b) || highest_state(b) < lowest_state(a)) {
            uint32_t L = highest_state(a) < lowest_state(b) ? a : b, H = L == a ? b : a;
            int lo = highest_state(L), hi = lowest_state(H);
            m[v][c] = static_cast<T>(run(lo, hi));
            return hi - lo;
        }
    }
    uint32_t all = allbits<T>();
    int lo = 31, hi = 0;
    for (int d = d1; d >= 0; d = sis[d]) {
        uint32_t s = m[d][c];
        all &= s;
        // A full set is at distance 0 from every state, so it must not widen the range to be
        // searched.
        if (s == allbits<T>() || !s) continue;
        if (lowest_state(s) < lo) lo = lowest_state(s);
        if (highest_state(s) > hi) hi = highest_state(s);
    }
    if (all || lo > hi) {
        m[v][c] = static_cast<T>(all ? all : allbits<T>());
        return 0;
    }
    int best = 1 << 30;
    uint32_t set = 0;
    // States outside lo..hi need no test: moving past either end only adds distance to the
    // descendants that set the range.
    for (int s = hi; s >= lo; --s) {
        int cost = 0;
        for (int d = d1; d >= 0 && cost <= best; d = sis[d]) cost += setdist(m[d][c], s);
        keep_cheapest(cost, s, best, set);
    }
    m[v][c] = static_cast<T>(set);
    return best;
}

template <class T> int sankoff_node(T** m, const charcode_rec& r, int c, int v)
{
    // Each state s is charged, for every descendant, the cheapest sum of the change from s to t
    // and the descendant's own cost for t. The vector is then lowered so that its minimum is 0,
    // and that minimum is returned as the steps added here. Because of this, the set in the matrix
    // row is exactly the states of cost 0.
    int n = r.nstates;
    uint16_t* V = costvec(c, v);
    uint32_t inter = allbits<T>();
    for (int d = lef[v]; d >= 0; d = sis[d]) inter &= m[d][c];
    int tmp[32];
    int mn = 1 << 30;
    for (int s = n - 1; s >= 0; --s) {
        int total = 0;
        // A state in every descendant's set has cost 0 in all their vectors, so its total stays 0
        // without a search.
        if (!(inter >> s & 1))
            for (int d = lef[v]; d >= 0; d = sis[d]) {
                const uint16_t* W = costvec(c, d);
                int best = 1 << 30;
                for (int t = 0; t < n && best; ++t) {
                    int x = charcost(r, s, t) + W[t];
                    if (x < best) best = x;
                }
                total += best;
            }
        tmp[s] = total;
        if (total < mn) mn = total;
    }
    uint32_t set = 0;
    for (int s = 0; s < n; ++s) {
        int x = tmp[s] - mn;
        // Costs are capped at IMPOSSIBLE_COST before being stored in the 16-bit vector.
        V[s] = static_cast<uint16_t>(x < IMPOSSIBLE_COST ? x : IMPOSSIBLE_COST);
        if (!x) set |= 1u << s;
    }
    m[v][c] = static_cast<T>(set);
    return mn;
}

// Fixed ancestral states: the root pays for reaching the outgroup's states.
template <class T> int sankoff_root(T** m, const charcode_rec& r, int c)
{
    uint32_t anc = ancrow<T>() ? static_cast<uint32_t>(ancrow<T>()[c]) : allbits<T>();
    // Nothing is owed when the root's cheapest states are all allowed. Otherwise, with costs 0, 2,
    // 3 and only states 1 and 2 allowed, state 0 is ruled out, 2 steps are added, and the vector
    // is lowered again so that state 1 stands at 0.
    if (!(m[nt][c] & ~anc)) return 0;
    uint16_t* V = costvec(c, nt);
    int n = r.nstates, mn = 1 << 30;
    for (int s = 0; s < n; ++s) {
        if (!(anc >> s & 1)) V[s] = IMPOSSIBLE_COST;
        if (V[s] < mn) mn = V[s];
    }
    uint32_t set = 0;
    for (int s = 0; s < n; ++s) {
        V[s] = static_cast<uint16_t>(V[s] - mn);
        if (!V[s]) set |= 1u << s;
    }
    m[nt][c] = static_cast<T>(set);
    return mn;
}

// A continuous cell holds an interval, with its low end in the lower 16 bits and its high end in
// the upper 16. The interval 3 to 7 is 0x00070003.
inline int clo(uint32_t cell) { return static_cast<int>(cell & 0xffff); }
inline int chi(uint32_t cell) { return static_cast<int>(cell >> 16); }
inline uint32_t cell_of(int lo, int hi) { return static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16; }
inline int rangedist(int v, int lo, int hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; }

// Candidate values at a continuous polytomy: the ends of the descendants'
// intervals, each distinct value once.
int gather_ends(uint32_t** m, int c, int v, int* vals)
{
    int n = 0;
    for (int d = lef[v]; d >= 0; d = sis[d])
        for (int e : {clo(m[d][c]), chi(m[d][c])}) {
            bool seen = false;
            for (int i = 0; i < n && !seen; ++i) seen = vals[i] == e;
            if (!seen) vals[n++] = e;
        }
    return n;
}

long long cont_down(uint32_t** m, int c, int v)
{
    // Returns the length added at v, in cell units. Two overlapping intervals leave their overlap
    // at no cost; two separate ones leave the gap between them and cost its width.
    int k = nodfork[v];
    if (k == 2) {
        uint32_t a = m[lef[v]][c], b = m[sis[lef[v]]][c];
        int l1 = clo(a), h1 = chi(a), l2 = clo(b), h2 = chi(b);
        if (h2 < l1) {
            m[v][c] = cell_of(h2, l1);
            return l1 - h2;
        }
        if (h1 < l2) {
            m[v][c] = cell_of(h1, l2);
            return l2 - h1;
        }
        m[v][c] = cell_of(l1 > l2 ? l1 : l2, h1 < h2 ? h1 : h2);
        return 0;
    }
    // The shared list serves as scratch space, so its values last only until the next node is
    // handled.
    int* vals = reinterpret_cast<int*>(contvallist);
    int n = gather_ends(m, c, v, vals);
    if (!n) {
        // Without descendants the node gets the full range, 0 to 65535.
        m[v][c] = 0xffff0000u;
        return 0;
    }
    long long best = -1;
    int lo = 0, hi = 0;
    // The summed distance is piecewise linear and bends only at interval ends, so testing the ends
    // finds the minimum. For 2-4, 6-8 and 7-9, the values 6 and 7 both cost 3 and the others cost
    // more, so the node gets 6-7.
    for (int i = 0; i < n; ++i) {
        long long cost = 0;
        for (int d = lef[v]; d >= 0 && (best < 0 || cost <= best); d = sis[d])
            cost += rangedist(vals[i], clo(m[d][c]), chi(m[d][c]));
        if (best < 0 || cost < best) {
            best = cost;
            lo = hi = vals[i];
        } else if (cost == best) {
            if (vals[i] < lo) lo = vals[i];
            if (vals[i] > hi) hi = vals[i];
        }
    }
    m[v][c] = cell_of(lo, hi);
    return best;
}

// ---- the down pass of one character ------------------------------------------------------

template <class T> double chardown(const short* tree, int c)
{
    charcode_rec& r = charcodes[c];
    r.fit = 0;
    r.steps = 0;
    // Only 4-byte cells can hold continuous characters, so contlen is reset in that instantiation
    // alone.
    if constexpr (sizeof(T) == 4) r.contlen = 0;
    T** m = matrix_rows<T>();
    int top = tree[nt];
    if (r.constant) {
        // A constant character needs no sweep: its internal rows all take the states present, or
        // every state if none is recorded.
        T v = r.present ? static_cast<T>(r.present) : static_cast<T>(allbits<T>());
        for (int n = nt; n < top; ++n) m[n][c] = v;
        if (xdozolf_stat && dozolf && full_data() && xdozolf_isinset_true && xdozolf_isinset_true[c] >= 0)
            xdozolf_setlist[xdozolf_isinset_true[c]].H += static_cast<double>(r.extra) * r.weight;
        return 0;
    }
    if (!r.active) return 0;
    if (r.type == 16) {
        double fit = landmark_length(tree, c);
        if (!dozolf || !xdozolf_stat) return fit;
        return charfit_value(&r);
    }
    if (autowt_on()) return autowt_char_length(tree, c);
    int nint = listed_internal(tree);
    if constexpr (sizeof(T) == 4) {
        if (r.cont) {
            long long len = 0;
            // Walking the list backward is what makes each node's descendants ready before the
            // node itself.
            for (int i = nint - 1; i >= 0; --i) len += cont_down(m, c, nodlist[i]);
            r.steps = 0;
            // Cells count thousandths, so a summed length of 2500 is stored as 2.5.
            r.contlen = len / 1000.0;
            return dozolf ? charfit_value(&r) : r.contlen * r.weight;
        }
    }
    int steps = 0;
    if (r.sankoff) {
        for (int i = nint - 1; i >= 0; --i) steps += sankoff_node<T>(m, r, c, nodlist[i]);
        if (r.ancfixed) steps += sankoff_root<T>(m, r, c);
    } else if (r.fewstates) {
        // a and b are the two lowest states present, as one-bit sets. If only one state is present
        // they coincide; if none is, a falls back on state 0.
        uint32_t a = r.present ? 1u << lowest_state(r.present) : 1u;
        uint32_t rest = r.present & ~a;
        uint32_t b = rest ? 1u << lowest_state(rest) : a;
        for (int i = nint - 1; i >= 0; --i) steps += fewstates_node<T>(m, c, nodlist[i], a, b);
        // The node routine counts changes between the two states whatever their distance. For
        // states 2 and 5, each change is worth 3 steps.
        if (r.additive) steps *= lowest_state(b) - lowest_state(a);
    } else if (r.additive) {
        for (int i = nint - 1; i >= 0; --i) steps += additive_node<T>(m, c, nodlist[i]);
    } else {
        for (int i = nint - 1; i >= 0; --i) steps += nonadd_node<T>(m, c, nodlist[i]);
    }
    r.steps = steps;
    if (!dozolf) return static_cast<double>(r.weight) * steps;
    // State trees and additive characters with more than a few states are fitted by variable
    // instead of by their total steps. The sweep above is still needed, since it fills the sets
    // that the up pass reads.
    if (r.sankoff) return r.cstree ? cstree_downpass(c, tree) : charfit_value(&r);
    if (r.additive && !r.fewstates) return cstree_downpass(c, tree);
    return charfit_value(&r);
}

// ---- the up pass -------------------------------------------------------------------------

template <class T> uint32_t nonadd_final(T** m, int c, int v, uint32_t A)
{
    // For each state a in the ancestor's final set A, finds the states of v that cost least,
    // counting one step for differing from a and one for each descendant lacking the state; the
    // result is the union over A. The descendants' rows must still hold their down-pass sets,
    // which the forward order of the up sweep ensures.
    int k = nodfork[v];
    if (!k) return A;
    uint32_t uni = 0;
    for (int d = lef[v]; d >= 0; d = sis[d]) uni |= m[d][c];
    uint32_t result = 0;
    for (uint32_t left = A; left; left &= ~(1u << highest_state(left))) {
        int a = highest_state(left);
        // With descendants {0} and {1} and ancestor state 2, the states 0, 1 and 2 all cost 2, so
        // all three are kept. The ancestor's own state has to be a candidate even if no descendant
        // has it.
        uint32_t cand = (uni | 1u << a) & allbits<T>();
        int best = 1 << 30;
        uint32_t set = 0;
        for (uint32_t l2 = cand; l2; l2 &= l2 - 1) {
            int s = lowest_state(l2);
            int cost = s != a;
            for (int d = lef[v]; d >= 0 && cost <= best; d = sis[d])
                if (!(m[d][c] >> s & 1)) ++cost;
            keep_cheapest(cost, s, best, set);
        }
        result |= set;
    }
    return result;
}

template <class T> uint32_t additive_final(T** m, int c, int v, uint32_t A)
{
    // Same search as in nonadd_final, with distances in place of single steps. For descendants {1}
    // and {3} and ancestor state 5, state 3 costs 2 + 2 = 4 and every other state more, so only 3
    // is kept.
    if (!nodfork[v]) return A;
    int lo = 31, hi = 0;
    for (int d = lef[v]; d >= 0; d = sis[d]) {
        uint32_t s = m[d][c];
        if (s == allbits<T>() || !s) continue;
        if (lowest_state(s) < lo) lo = lowest_state(s);
        if (highest_state(s) > hi) hi = highest_state(s);
    }
    uint32_t result = 0;
    for (uint32_t left = A; left; left &= ~(1u << highest_state(left))) {
        int a = highest_state(left);
        int from = lo < a ? lo : a, to = hi > a ? hi : a;
        // If all descendants are full sets they leave no range, and the node simply takes the
        // ancestor's state.
        if (lo > hi) from = to = a;
        int best = 1 << 30;
        uint32_t set = 0;
        for (int s = from; s <= to; ++s) {
            int cost = s > a ? s - a : a - s;
            for (int d = lef[v]; d >= 0 && cost <= best; d = sis[d]) cost += setdist(m[d][c], s);
            keep_cheapest(cost, s, best, set);
        }
        result |= set;
    }
    return result;
}

uint32_t sankoff_final(const charcode_rec& r, int c, int v, uint32_t A)
{
    int n = r.nstates;
    const uint16_t* V = costvec(c, v);
    uint32_t result = 0;
    for (uint32_t left = A; left; left &= ~(1u << highest_state(left))) {
        int a = highest_state(left);
        // A full ancestral set has bits beyond the last state; these have no row in the cost
        // table.
        if (a >= n) continue;
        int sums[32], best = 1 << 30;
        for (int s = 0; s < n; ++s) {
            // The vector in V had its minimum subtracted in the down pass, which shifts all sums
            // alike and leaves the choice of cheapest states unchanged.
            sums[s] = charcost(r, a, s) + V[s];
            if (sums[s] < best) best = sums[s];
        }
        for (int s = 0; s < n; ++s)
            if (sums[s] == best) result |= 1u << s;
    }
    return result;
}

void set_bounds(int node, int decr, int incr)
{
    // The bounds are differences of node minus ancestor: decr is the lowest and incr the highest.
    // Nothing is stored unless both arrays exist.
    if (!maxblenincr || !maxblendecr) return;
    maxblendecr[node] = decr;
    maxblenincr[node] = incr;
}

int imax(int a, int b) { return a > b ? a : b; }
int imin(int a, int b) { return a < b ? a : b; }

void cont_final(uint32_t** m, int c, int v, int a)
{
    // The preliminary ends of v are read first, because the row is overwritten below while the
    // bounds still need them.
    int nl = clo(m[v][c]), nh = chi(m[v][c]);
    int al = clo(m[a][c]), ah = chi(m[a][c]);
    if (al >= nl && ah <= nh) {
        m[v][c] = m[a][c];
        if (calcmaxincrdecr) set_bounds(v, 0, 0);
        return;
    }
    if (nodfork[v] == 2) {
        uint32_t x = m[lef[v]][c], y = m[sis[lef[v]]][c];
        int l1 = clo(x), h1 = chi(x), l2 = clo(y), h2 = chi(y);
        // With descendants 2-3 and 5-6 the preliminary interval is 3-5. An ancestor at 8-9 lies
        // above both, so v becomes 5-6: any value there gives the same total length.
        if (h1 < al && h2 < al) m[v][c] = cell_of(nh, imax(h1, h2));
        else if (ah < l1 && ah < l2) m[v][c] = cell_of(imin(l1, l2), nl);
        else {
            int l = imin(l1, l2), h = imax(h1, h2);
            // An ancestor at 4-8 overlaps the span 2-6 of those same descendants, and v becomes
            // 4-6.
            m[v][c] = cell_of(imin(imax(l, al), nh), imax(nl, imin(h, ah)));
        }
        if (calcmaxincrdecr) calculate_incr_decr(v, l1, h1, l2, h2, nl, nh, al, ah);
        return;
    }
    int* vals = reinterpret_cast<int*>(contvallist);
    int n = gather_ends(m, c, v, vals);
    // The ancestor's ends join the candidates, so the scratch list must have room for two values
    // per descendant plus two.
    for (int e : {al, ah}) {
        bool seen = false;
        for (int i = 0; i < n && !seen; ++i) seen = vals[i] == e;
        if (!seen) vals[n++] = e;
    }
    bool below = nh < al, above = nl > ah;
    int lo, hi, decr, incr;
    if (below) {
        lo = hi = nh;
        decr = nh - ah;
        incr = nh - al;
    } else if (above) {
        lo = hi = nl;
        decr = nl - ah;
        incr = nl - al;
    } else {
        lo = imax(nl, al);
        hi = imin(nh, ah);
        // These starting bounds lie at the far ends of the possible range, so that the first
        // ancestral value tried can replace them.
        decr = 65535;
        incr = -65535;
    }
    for (int i = 0; i < n; ++i) {
        int va = vals[i];
        if (va < al || va > ah) continue;
        long long best = -1;
        int wlo = 0, whi = 0;
        for (int j = 0; j < n; ++j) {
            int w = vals[j];
            // An ancestor wholly above the preliminary interval rules out values of v higher than
            // its own, and one wholly below rules out lower ones.
            if (below && w > va) continue;
            if (above && w < va) continue;
            long long cost = w > va ? w - va : va - w;
            for (int d = lef[v]; d >= 0 && (best < 0 || cost <= best); d = sis[d])
                cost += rangedist(w, clo(m[d][c]), chi(m[d][c]));
            if (best < 0 || cost < best) {
                best = cost;
                wlo = whi = w;
            } else if (cost == best) {
                wlo = imin(wlo, w);
                whi = imax(whi, w);
            }
        }
        if (best < 0) continue;
        if (below) hi = imax(hi, whi);
        else if (above) lo = imin(lo, wlo);
        else {
            lo = imin(lo, wlo);
            hi = imax(hi, whi);
        }
        // The bounds take in the extreme changes over every ancestral value tried, not just those
        // from the ancestor's two ends.
        incr = imax(incr, whi - va);
        decr = imin(decr, wlo - va);
    }
    m[v][c] = cell_of(lo, hi);
    if (calcmaxincrdecr) set_bounds(v, decr, incr);
}

void cont_taxon_bounds(const short* tree, uint32_t** m, int c)
{
    // Compares each taxon's own interval with its ancestor's final one, so it must run after the
    // internal nodes are done. A taxon at 4-6 under an ancestor at 3-9 gets a decrease of -3 and
    // an increase of 1. Taxa with a zero entry in tree are passed over.
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        int tl = clo(m[t][c]), th = chi(m[t][c]);
        int a = tree[t];
        int al = clo(m[a][c]), ah = chi(m[a][c]);
        if (al >= tl && ah <= th) set_bounds(t, 0, 0);
        else if (th < al) set_bounds(t, th - ah, th - al);
        else if (tl > ah) set_bounds(t, tl - ah, tl - al);
        else set_bounds(t, -imax(ah - th, 0), imax(tl - al, 0));
    }
}

template <class T> void charup(const short* tree, int c)
{
    charcode_rec& r = charcodes[c];
    if (autowt_on() || !r.active || r.constant || r.type == 16) return;
    T** m = matrix_rows<T>();
    int nint = listed_internal(tree);
    if constexpr (sizeof(T) == 4) {
        if (r.cont) {
            // Starts at 1 because the root, first in the list, has no ancestor to draw on and
            // keeps its down-pass cell.
            for (int i = 1; i < nint; ++i) cont_final(m, c, nodlist[i], tree[nodlist[i]]);
            if (calcmaxincrdecr) cont_taxon_bounds(tree, m, c);
            return;
        }
    }
    for (int i = 1; i < nint; ++i) {
        int v = nodlist[i];
        uint32_t P = m[v][c], A = m[tree[v]][c];
        // If the ancestor's final states all occur in the preliminary set, v can take them over
        // without any change on the branch; the search is needed only otherwise.
        if (!(A & ~P)) {
            m[v][c] = static_cast<T>(A);
            continue;
        }
        uint32_t f;
        if (r.sankoff) f = sankoff_final(r, c, v, A);
        else if (r.additive) f = additive_final<T>(m, c, v, A);
        else f = nonadd_final<T>(m, c, v, A);
        m[v][c] = static_cast<T>(f);
    }
}

} // namespace

double chardownpass1(const short* tree, int c) { return chardown<uint8_t>(tree, c); }
double chardownpass2(const short* tree, int c) { return chardown<uint16_t>(tree, c); }
double chardownpass4(const short* tree, int c) { return chardown<uint32_t>(tree, c); }
void charuppass1(const short* tree, int c) { charup<uint8_t>(tree, c); }
void charuppass2(const short* tree, int c) { charup<uint16_t>(tree, c); }
void charuppass4(const short* tree, int c) { charup<uint32_t>(tree, c); }

void calculate_incr_decr(int node, int l1, int h1, int l2, int h2, int nl, int nh, int al, int ah)
{
    // Works from the span of the two descendants. For descendants 2-3 and 5-6, preliminary 3-5 and
    // ancestor 8-9, the span ends below the ancestor, so the bounds are 5 - 9 = -4 and 6 - 8 = -2.
    int ml = imin(l1, l2), mh = imax(h1, h2);
    if (ah >= ml && mh >= al) set_bounds(node, -imax(ah - nh, 0), imax(nl - al, 0));
    else if (mh < al) set_bounds(node, nh - ah, mh - al);
    else set_bounds(node, ml - ah, nl - al);
}

void set_chardownup()
{
    // Binds the pass pointers to the cell width, so it must run again whenever celldim changes; a
    // width other than 1, 2 or 4 leaves them as they were.
    if (celldim == 4) {
        chardownpass = chardownpass4;
        charuppass = charuppass4;
    } else if (celldim == 2) {
        chardownpass = chardownpass2;
        charuppass = charuppass2;
    } else if (celldim == 1) {
        chardownpass = chardownpass1;
        charuppass = charuppass1;
    }
}

void check_taxon_composition(const short* tree)
{
    // implied weighting in mode 2 scores a reference tree whatever its taxa
    if (autowt_on() || dozolf == 2) return;
    for (int t = nt - 1; t >= 0; --t) {
        bool in = tree[t] != 0;
        // A taxon counts as being in the tree when its entry is not zero, and this must agree with
        // taxact for every taxon.
        if (in != (taxact[t] != 0)) {
            if (dozolf) errmsg("To optimize trees under implied weighting, trees must match active taxa");
            errmsg("To optimize trees for landmark data, trees must match active taxa");
        }
    }
}

double downpass(const short* tree)
{
    if ((dozolf || actlandnc) && !autowt_on()) check_taxon_composition(tree);
    check_counted_taxa(tree);
    if (autowt_on()) return autowt_length(tree, 0);
    mkoptlist(nodlist, tree);
    // Set totals are cleared here because the character passes add to them. Steps, lengths and
    // fits are left in charcodes, character by character.
    if (xdozolf_stat) set_all_wtsets_to_zero();
    for (int c = 0; c < nc; ++c) chardownpass(tree, c);
    return 0;
}

void uppass(const short* tree)
{
    mkoptlist(nodlist, tree);
    for (int c = 0; c < nc; ++c) charuppass(tree, c);
}

double optimize(const short* tree)
{
    double score = downpass(tree);
    uppass(tree);
    return score;
}

// Under implied weighting an additive character or a state tree is fitted as
// two-state variables, one per threshold or per edge of the tree of states.
double cstree_downpass(int c, const short* tree)
{
    // Bit j of lo says that variable j can be in its low state at a node, and bit j of hi that it
    // can be in its high state; both bits set means undecided. This lets up to 32 variables be
    // optimized together in one word. The arrays come from the arena and are given back at the
    // mark.
    charcode_rec& r = charcodes[c];
    char* mark = losegis();
    uint32_t* lo = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    uint32_t* hi = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    int* steps = zlo_alloc<int>(32);
    int nvar;
    uint32_t present = r.present;
    const uint32_t* codes = nullptr;
    int slo = present ? lowest_state(present) : 0, shi = present ? highest_state(present) : 0;
    if (r.sankoff) {
        codes = recode_cstree(&r);
        nvar = shi - slo;
    } else
        nvar = r.nstates < 32 ? r.nstates : 32;
    // Shifting a 32-bit value by 32 is undefined, so a full set of 32 variables gets its mask
    // separately.
    uint32_t varmask = nvar >= 32 ? ~0u : (1u << nvar) - 1;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = cellof(t, c);
        if (cell == MISSING || !taxact[t] || !cell) {
            // Missing, inactive and empty cells allow both states of every variable, so they never
            // force a step.
            lo[t] = hi[t] = varmask;
            continue;
        }
        uint32_t l = 0, h = 0;
        if (codes) {
            for (int s = slo; s <= shi; ++s)
                if (cell >> s & 1) {
                    h |= codes[s];
                    l |= ~codes[s];
                }
        } else {
            int low = lowest_state(cell), high = highest_state(cell);
            // Variable j asks whether the state is above j. A cell {1, 2} with four variables is
            // high for 0, undecided for 1, and low for 2 and 3, giving l = 1110 and h = 0011 in
            // binary.
            for (int j = 0; j < nvar; ++j) {
                if (low <= j) l |= 1u << j;
                if (high > j) h |= 1u << j;
            }
        }
        lo[t] = l & varmask;
        hi[t] = h & varmask;
    }
    int nint = listed_internal(tree);
    for (int i = nint - 1; i >= 0; --i) {
        int v = nodlist[i];
        int k = nodfork[v];
        if (!k) {
            lo[v] = hi[v] = varmask;
            continue;
        }
        if (k == 2) {
            int d1 = lef[v], d2 = sis[d1];
            uint32_t l = lo[d1] & lo[d2], h = hi[d1] & hi[d2];
            // A variable for which the descendants share neither state takes one step and becomes
            // undecided at v.
            uint32_t conflict = ~(l | h) & varmask;
            for (uint32_t x = conflict; x; x &= x - 1) ++steps[lowest_state(x)];
            lo[v] = l | conflict;
            hi[v] = h | conflict;
            continue;
        }
        uint32_t l = 0, h = 0;
        for (int j = 0; j < nvar; ++j) {
            // At a polytomy each variable takes the state that fewer descendants lack. If three
            // lack the low state and one lacks the high one, v is high for one step; a tie keeps
            // both states.
            int lackl = 0, lackh = 0;
            for (int d = lef[v]; d >= 0; d = sis[d]) {
                if (!(lo[d] >> j & 1)) ++lackl;
                if (!(hi[d] >> j & 1)) ++lackh;
            }
            if (lackl <= lackh) l |= 1u << j;
            if (lackh <= lackl) h |= 1u << j;
            steps[j] += lackl < lackh ? lackl : lackh;
        }
        lo[v] = l;
        hi[v] = h;
    }
    double fit = 0;
    for (int j = 0; j < nvar; ++j)
        if (steps[j] > 0) fit += fitf_at(steps[j] + r.extra - 1);
    // The stored fit is unweighted, while the value returned carries the character's weight.
    r.fit = fit;
    loset(mark);
    return fit * r.weight;
}
