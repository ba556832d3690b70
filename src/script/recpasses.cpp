// The passes behind "iterrecs": the down and up passes of one character on
// the level's copy of a tree (cost vectors over a cost matrix for discrete
// characters, intervals for continuous ones), honouring the forced nodes of
// the level, and the random resolutions. Everything works on the level's own
// tables (recs_work); the matrix and the user's trees are only read.
#include "script/recpasses.h"
#include "data/data.h"
#include "shell/shell_state.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include "shell/arena.h"
#include <algorithm>
#include <cstdlib>

namespace {

int popcount(uint32_t x) { return __builtin_popcount(x); }
// An empty set also gives 0, so a caller that must tell "no state" from state 0 has to test the
// set first.
int lowstate(uint32_t x) { return x ? __builtin_ctz(x) : 0; }

// The k-th state (from 0, increasing) of a set.
int kth_state(uint32_t set, int k)
{
    // Each turn drops the lowest state left. For the set {1, 2, 4} and k = 2, states 1 and 2 go
    // and 4 is returned. k must be below the number of states in the set; past the end the answer
    // is 0.
    for (; k > 0; --k) set &= set - 1;
    return lowstate(set);
}

// ---- descendant lists and assignment order -------------------------------------------------

void build_lists(recs_work& w)
{
    // mkoptlist is run with the global lists lef, sis and nodfork pointed at the level's own
    // tables, so the descendant lists land there. The globals must get their old pointers back
    // before anything else uses them.
    int16_t* lef_was = lef;
    int16_t* sis_was = sis;
    int16_t* forks_was = nodfork;
    lef = w.first;
    sis = w.next;
    nodfork = w.forks;
    w.numint = mkoptlist(w.downlist, w.tree);
    lef = lef_was;
    sis = sis_was;
    nodfork = forks_was;
    int n = 0;
    // The internal nodes come first, in downlist order, followed by the taxa that are in the tree;
    // a zero in tree marks a taxon left out.
    for (int i = 0; i < w.numint; ++i) w.amblist[n++] = w.downlist[i];
    for (int t = 0; t < w.ntaxa; ++t)
        if (w.tree[t]) w.amblist[n++] = static_cast<short>(t);
    w.numambs = n;
}

// ---- discrete passes -------------------------------------------------------------------------

// The down pass; -1 when the forcing leaves some node no state.
long disc_down(recs_work& w)
{
    int S = w.nstates;
    uint32_t mask = w.all_states();
    long total = 0;
    bool impossible = false;
    // downlist starts with the root and has ancestors before descendants, so reading it backwards
    // finds the vectors of all descendants ready.
    for (int i = w.numint - 1; i >= 0; --i) {
        int x = w.downlist[i];
        // States that every descendant can have at no extra cost. Such a state, when allowed,
        // costs 0 at this node and needs no search through the matrix.
        uint32_t inter = mask;
        for (int d = w.first[x]; d >= 0; d = w.next[d]) inter &= w.sbufdn[d];
        bool constrained = !w.free_at(x);
        uint32_t allowed = constrained ? w.refst[x] : mask;
        int tmp[32];
        int mn = RECS_IMPOSSIBLE;
        for (int s = S - 1; s >= 0; --s) {
            int total_s = 0;
            if (!(allowed >> s & 1)) {
                total_s = RECS_IMPOSSIBLE;
            } else if (!(inter >> s & 1)) {
                // For each descendant, the cheapest way to go from s here to some t there: the
                // descendant's own extra cost for t plus the change from s to t. The search stops
                // at 0. With unit costs and descendant vectors (0, 1) and (1, 0), both states
                // total 0 + 1 = 1.
                for (int d = w.first[x]; d >= 0; d = w.next[d]) {
                    const short* W = w.costvec(d);
                    int best = RECS_IMPOSSIBLE;
                    for (int t = 0; t < S && best; ++t) {
                        int c = W[t] + w.cost(s, t);
                        if (c < best) best = c;
                    }
                    total_s += best;
                }
            }
            tmp[s] = total_s;
            if (total_s < mn) mn = total_s;
        }
        if (mn >= RECS_IMPOSSIBLE) impossible = true;
        short* V = w.costvec(x);
        uint32_t set = 0;
        for (int s = 0; s < S; ++s) {
            // The vector keeps only the excess over the cheapest state, and the minimum itself
            // goes into the tree's total. Totals of 1 and 1 become the vector (0, 0) with the set
            // {0, 1}, and 1 is added to the length. The cap keeps an impossible state within the
            // range of a short.
            int c = tmp[s] - mn;
            V[s] = static_cast<short>(c < RECS_IMPOSSIBLE ? c : RECS_IMPOSSIBLE);
            if (!c) set |= 1u << s;
        }
        w.states[x] = w.sbufdn[x] = set;
        total += mn;
    }
    return impossible ? -1 : total;
}

// Goes from the root outwards, so the ancestor's set is already final when a node is reached. It
// needs the vectors and down-pass sets left by disc_down. The root keeps its down-pass set as its
// final one.
void disc_up(recs_work& w)
{
    int S = w.nstates;
    int root = w.ntaxa;
    w.iszerolength[root] = 0;
    for (int i = 1; i < w.numint; ++i) {
        int x = w.downlist[i];
        uint32_t A = w.states[w.tree[x]];
        bool constrained = !w.free_at(x);
        uint32_t allowed = constrained ? w.refst[x] : w.all_states();
        // When each state of the ancestor is also a cheapest state here, no change is needed on
        // the branch: the node takes the ancestor's set whole and the branch counts as zero
        // length.
        if (!(A & ~w.sbufdn[x]) && (!constrained || (A & allowed))) {
            w.states[x] = A;
            w.iszerolength[x] = 1;
            continue;
        }
        w.iszerolength[x] = 0;
        const short* V = w.costvec(x);
        uint32_t result = 0;
        // Otherwise each ancestral state t picks its own cheapest states here, and the final set
        // is the union of the picks. With the vector (0, 1), unit costs and ancestor {0, 1}, state
        // 0 picks {0}, and state 1 picks {0, 1} since 0 + 1 equals 1 + 0; the result is {0, 1}.
        // The cost is read from ancestor to descendant, as in the down pass, which matters for an
        // asymmetric matrix.
        for (uint32_t left = A; left; left &= left - 1) {
            int t = lowstate(left);
            int best = 1 << 30;
            uint32_t set = 0;
            for (int s = 0; s < S; ++s) {
                if (!(allowed >> s & 1)) continue;
                int c = V[s] + w.cost(t, s);
                if (c < best) {
                    best = c;
                    set = 1u << s;
                } else if (c == best) {
                    set |= 1u << s;
                }
            }
            result |= set;
        }
        w.states[x] = result;
    }
}

// ---- continuous passes -----------------------------------------------------------------------

int dist(int v, uint32_t iv) { return v < ivlo(iv) ? ivlo(iv) - v : v > ivhi(iv) ? v - ivhi(iv) : 0; }

// Adds v to the list of distinct values.
void add_value(int* vals, int& n, int v)
{
    for (int i = 0; i < n; ++i)
        if (vals[i] == v) return;
    vals[n++] = v;
}

// The ends of the descendants' down-pass intervals, each value once.
int descendant_ends(const recs_work& w, int x, int* vals)
{
    int n = 0;
    for (int d = w.first[x]; d >= 0; d = w.next[d]) {
        add_value(vals, n, ivlo(w.sbufdn[d]));
        add_value(vals, n, ivhi(w.sbufdn[d]));
    }
    return n;
}

// Sum of the distances from v to the descendants' intervals, abandoned
// (returning a value above limit) once it exceeds limit.
long long sum_to_descendants(const recs_work& w, int x, int v, long long limit)
{
    long long sum = 0;
    // A sum equal to limit is still carried to the end, so ties found by the callers are exact. A
    // value above limit may be partial and serves only to reject a candidate.
    for (int d = w.first[x]; d >= 0 && sum <= limit; d = w.next[d]) sum += dist(v, w.sbufdn[d]);
    return sum;
}

// Starting value for a best cost, before any candidate has been tried.
constexpr long long FAR = 1000000000;

// Works from the tips to the root like disc_down, but a node gets the interval of its cheapest
// values instead of a cost vector. vals is scratch for the interval ends and is overwritten at
// each node with other than two descendants.
long cont_down(recs_work& w, int* vals)
{
    long total = 0;
    for (int i = w.numint - 1; i >= 0; --i) {
        int x = w.downlist[i];
        uint32_t iv;
        long long cost;
        if (!w.free_at(x)) {
            // For a continuous character refst holds the forced value itself, not a set of states.
            // The interval shrinks to that value, and the limit is put far off because here the
            // sum is the cost and must not be cut short.
            int v = static_cast<int>(w.refst[x]);
            iv = ivof(v, v);
            cost = sum_to_descendants(w, x, v, FAR * 100);
        } else if (w.forks[x] == 2) {
            // With two descendants the answer is direct. Disjoint intervals give the gap between
            // them, and its width is the cost: 2-4 and 7-9 give 4-7 at cost 3. Overlapping ones
            // give their common part at no cost: 2-6 and 4-9 give 4-6.
            uint32_t P = w.sbufdn[w.first[x]], Q = w.sbufdn[w.next[w.first[x]]];
            if (ivhi(P) < ivlo(Q)) {
                iv = ivof(ivhi(P), ivlo(Q));
                cost = ivlo(Q) - ivhi(P);
            } else if (ivhi(Q) < ivlo(P)) {
                iv = ivof(ivhi(Q), ivlo(P));
                cost = ivlo(P) - ivhi(Q);
            } else {
                iv = ivof(std::max(ivlo(P), ivlo(Q)), std::min(ivhi(P), ivhi(Q)));
                cost = 0;
            }
        } else {
            // The summed distance is convex and bends only at interval ends, so trying the ends is
            // enough, and tied ends bound the whole range of best values. For descendants 1, 4 and
            // 9 the sums are 11, 8 and 13, which gives 4-4 at cost 8.
            int n = descendant_ends(w, x, vals);
            long long best = FAR;
            int lo = 0, hi = 0;
            for (int k = 0; k < n; ++k) {
                long long c = sum_to_descendants(w, x, vals[k], best);
                if (c < best) {
                    best = c;
                    lo = hi = vals[k];
                } else if (c == best) {
                    lo = std::min(lo, vals[k]);
                    hi = std::max(hi, vals[k]);
                }
            }
            iv = ivof(lo, hi);
            cost = best;
        }
        w.states[x] = w.sbufdn[x] = iv;
        total += static_cast<long>(cost);
    }
    return total;
}

// The final interval of a node with more than two descendants.
uint32_t cont_final_many(const recs_work& w, int x, int* vals)
{
    uint32_t D = w.sbufdn[x], F = w.states[w.tree[x]];
    int dlo = ivlo(D), dhi = ivhi(D), alo = ivlo(F), ahi = ivhi(F);
    int n = descendant_ends(w, x, vals);
    // The ancestor's ends join the candidates because the best value here can change where the
    // ancestor's interval starts or stops.
    add_value(vals, n, alo);
    add_value(vals, n, ahi);
    bool above = dhi < alo, below = ahi < dlo;   // F above or below D
    int lo, hi;
    if (above) lo = hi = dhi;
    else if (below) lo = hi = dlo;
    else {
        lo = std::max(alo, dlo);
        hi = std::min(ahi, dhi);
    }
    // For each candidate v the ancestor can have, finds the values u here that minimise the step
    // from v plus the distances to the descendants, and widens the result to take them in. With
    // descendants 1, 4 and 9, D is 4-4; for an ancestor of 9, u = 4 costs 5 + 8 and u = 9 costs 0
    // + 13, a tie, so the final interval is 4-9.
    for (int i = 0; i < n; ++i) {
        int v = vals[i];
        if (v < alo || v > ahi) continue;
        long long best = FAR;
        int wlo = -1, whi = -1;
        for (int j = 0; j < n; ++j) {
            int u = vals[j];
            // Moving past v on the side away from D lengthens the step from the ancestor and
            // brings no gain towards the descendants.
            if (above && u > v) continue;
            if (below && u < v) continue;
            long long c = std::abs(v - u) + sum_to_descendants(w, x, u, best);
            if (c < best) {
                best = c;
                wlo = whi = u;
            } else if (c == best) {
                wlo = std::min(wlo, u);
                whi = std::max(whi, u);
            }
        }
        // -1 means that no candidate was accepted for this v; it works as a mark because the
        // values themselves are not negative.
        if (wlo < 0) continue;
        if (above) hi = std::max(hi, whi);
        else if (below) lo = std::min(lo, wlo);
        else {
            lo = std::min(lo, wlo);
            hi = std::max(hi, whi);
        }
    }
    return ivof(lo, hi);
}

// Runs from the root outwards on the down-pass intervals of cont_down; the root's interval is
// final as it stands.
void cont_up(recs_work& w, int* vals)
{
    w.iszerolength[w.ntaxa] = 0;
    for (int i = 1; i < w.numint; ++i) {
        int x = w.downlist[i];
        w.iszerolength[x] = 0;
        // A forced node keeps the single value cont_down gave it, and its branch is not marked
        // zero length even if the ancestor has the same value.
        if (!w.free_at(x)) continue;
        uint32_t D = w.sbufdn[x], F = w.states[w.tree[x]];
        int dlo = ivlo(D), dhi = ivhi(D), alo = ivlo(F), ahi = ivhi(F);
        // The ancestor's whole interval lies within the cheapest values here, so it is taken over
        // without a change on the branch.
        if (alo >= dlo && ahi <= dhi) {
            w.states[x] = F;
            w.iszerolength[x] = 1;
            continue;
        }
        if (w.forks[x] != 2) {
            w.states[x] = cont_final_many(w, x, vals);
            continue;
        }
        uint32_t P = w.sbufdn[w.first[x]], Q = w.sbufdn[w.next[w.first[x]]];
        int plo = ivlo(P), phi = ivhi(P), qlo = ivlo(Q), qhi = ivhi(Q);
        int lo_min = std::min(plo, qlo), hi_max = std::max(phi, qhi);
        // Applies unless the ancestor lies beyond both descendants on the same side. With
        // descendants 2-4 and 7-9, D is 4-7; an ancestor of 8 gives 7-8, as either value costs 4
        // in all.
        if (!(alo > phi && alo > qhi) && !(ahi < plo && ahi < qlo))
            w.states[x] = ivof(std::min(std::max(lo_min, alo), dhi), std::max(std::min(hi_max, ahi), dlo));
        else if (phi < alo && qhi < alo)
            w.states[x] = ivof(dhi, hi_max);
        else
            w.states[x] = ivof(lo_min, dlo);
    }
}

// Scratch for the candidate values of the continuous passes.
struct value_scratch {
    int* vals;
    // Room for two ends per descendant, with places to spare for the ancestor's two ends that
    // cont_final_many adds. There is no destructor, so the struct does not release the array
    // itself.
    explicit value_scratch(const recs_work& w)
        : vals(static_cast<int*>(loram(static_cast<uint64_t>(2 * w.nodz + 4) * sizeof(int))))
    {
    }
};

// Needs the lists of build_lists. If the forcing makes a discrete tree impossible, the up pass is
// skipped and -1 returned, so the sets are then only those of the down pass.
long run_passes(recs_work& w)
{
    if (!w.contin) {
        long len = disc_down(w);
        if (len >= 0) disc_up(w);
        return len;
    }
    low_mark mark;
    value_scratch scratch(w);
    long len = cont_down(w, scratch.vals);
    cont_up(w, scratch.vals);
    return len;
}

// The internal nodes, highest number first, whose final set holds more than
// one state (discrete) or whose interval is more than one value.
int ambiguous_nodes(const recs_work& w)
{
    int n = 0;
    for (int x = w.nodes - 1; x >= w.ntaxa; --x) {
        uint32_t s = w.states[x];
        // Only bits of the character's own states count for a discrete node; other bits in the
        // word would make a settled node look ambiguous.
        bool single = w.contin ? ivlo(s) == ivhi(s) : popcount(s & w.all_states()) == 1;
        if (!single) w.xlist[n++] = static_cast<short>(x);
    }
    return n;
}

// Saves the constraints (free ones set first when the level forces nothing),
// final and down-pass sets, and restores them with the forcing flag.
struct randop_frame {
    recs_work& w;
    unsigned char had_force;
    explicit randop_frame(recs_work& work) : w(work), had_force(*work.force)
    {
        uint32_t freeval = w.contin ? RECS_FREE_VALUE : 0xffffffffu;
        for (int x = 0; x < w.nodes; ++x) {
            // With nothing forced, refst may hold anything. It has to read as free at every node
            // before restore_sets turns the forcing on, or the passes would obey stale values.
            if (!had_force) w.refst[x] = freeval;
            w.backforce[x] = w.refst[x];
            w.base[x] = w.states[x];
            w.basedn[x] = w.sbufdn[x];
        }
    }
    void restore_sets()
    {
        *w.force = 1;
        for (int x = 0; x < w.nodes; ++x) {
            w.refst[x] = w.backforce[x];
            w.states[x] = w.base[x];
            w.sbufdn[x] = w.basedn[x];
        }
    }
    // Puts back the constraints and the flag only; final and down-pass sets stay as the last
    // repetition left them.
    ~randop_frame()
    {
        *w.force = had_force;
        for (int x = 0; x < w.nodes; ++x) w.refst[x] = w.backforce[x];
    }
};

} // namespace

// The entry for a new or changed tree: it rebuilds the lists, which randoptimize_updn then reuses.
long optimize_updn(recs_work& w)
{
    build_lists(w);
    return run_passes(w);
}

// Runs both passes over the whole tree whichever node was just fixed, and drops the length. The
// lists stay valid because forcing a node does not alter the tree's shape.
void randoptimize_updn(recs_work& w, int) { run_passes(w); }

// Each repetition starts from the saved sets, fixes one random ambiguous node to a random state of
// its final set, reruns the passes so that the choice spreads, and repeats until each internal
// node has one state. A cleared gkeep_reconstructing takes effect between repetitions, not within
// one.
void san_recs_randop(recs_work& w, int times, void (*complete)())
{
    randop_frame frame(w);
    uint32_t mask = w.all_states();
    for (int rep = 0; rep < times && gkeep_reconstructing; ++rep) {
        frame.restore_sets();
        for (int count; (count = ambiguous_nodes(w)) > 0;) {
            int node = w.xlist[riduda_rand() % count];
            uint32_t set = w.states[node] & mask;
            int s = kth_state(set, riduda_rand() % popcount(set));
            w.refst[node] = 1u << s;
            randoptimize_updn(w, node);
        }
        // From here sbuf holds state numbers, not sets.
        for (int x = 0; x < w.nodes; ++x) w.sbuf[x] = static_cast<uint32_t>(lowstate(w.states[x] & mask));
        for (int t = w.ntaxa - 1; t >= 0; --t) {
            if (!w.tree[t]) continue;
            int p = static_cast<int>(w.sbuf[w.tree[t]]);
            uint32_t cell = w.sbufdn[t];
            // A missing entry takes its ancestor's state, so it adds no change.
            if (cell == MISSING) {
                w.sbuf[t] = static_cast<uint32_t>(p);
                continue;
            }
            uint32_t own = cell & mask;
            if (popcount(own) < 2) continue;
            int best = 1 << 30;
            uint32_t cheapest = 0;
            // A taxon with several states takes the one cheapest to reach from its ancestor's
            // state p, with ties drawn at random. For p = 1 and own states {0, 2}, costs of 1 and
            // 3 leave only 0, while costs of 1 and 1 leave both in the draw.
            for (uint32_t left = own; left; left &= left - 1) {
                int s = lowstate(left);
                int c = s == p ? 0 : w.cost(p, s);
                if (c < best) {
                    best = c;
                    cheapest = 1u << s;
                } else if (c == best) {
                    cheapest |= 1u << s;
                }
            }
            w.sbuf[t] = static_cast<uint32_t>(kth_state(cheapest, riduda_rand() % popcount(cheapest)));
        }
        // The callback takes no arguments, so the result has to be picked up from the level's
        // tables. It runs while the forcing flag and the random choices are still in place.
        complete();
    }
}

// The same scheme as san_recs_randop, with a node fixed to a value of its interval instead of a
// state of its set.
void cont_recs_randop(recs_work& w, int times, void (*complete)())
{
    randop_frame frame(w);
    for (int rep = 0; rep < times && gkeep_reconstructing; ++rep) {
        frame.restore_sets();
        for (int count; (count = ambiguous_nodes(w)) > 0;) {
            int node = w.xlist[riduda_rand() % count];
            int lo = ivlo(w.states[node]), hi = ivhi(w.states[node]);
            int r = riduda_rand();
            int v;
            if (w.step_given) {
                // Draws a multiple of the step above lo: for 10-20 and a step of 4, 10 / 4 + 1 = 3
                // choices, which are 10, 14 and 18. The step must not be 0.
                v = lo + w.increase * (r % ((hi - lo) / w.increase + 1));
                if (v > hi) v = hi;
            } else {
                // Without a given step only the two ends of the interval are drawn, never a value
                // between them.
                v = r % 2 ? lo : hi;
            }
            w.refst[node] = static_cast<uint32_t>(v);
            randoptimize_updn(w, node);
        }
        // Internal nodes are down to one value by now, so the low end is that value; taxa that
        // still have a range are settled next.
        for (int x = 0; x < w.nodes; ++x) w.sbuf[x] = static_cast<uint32_t>(ivlo(w.states[x]));
        for (int t = 0; t < w.ntaxa; ++t) {
            if (!w.tree[t]) continue;
            int lo = ivlo(w.states[t]), hi = ivhi(w.states[t]);
            if (lo == hi) continue;
            int c = static_cast<int>(w.sbuf[w.tree[t]]);
            // Takes the value of the taxon's range nearest to its ancestor: for 3-7, an ancestor
            // of 9 gives 7 and one of 5 gives 5.
            w.sbuf[t] = static_cast<uint32_t>(c < lo ? lo : c > hi ? hi : c);
        }
        complete();
    }
}
