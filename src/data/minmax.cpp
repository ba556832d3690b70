// Minimum and maximum steps of one character over the counted taxa: the fewest
// steps on any tree (minsteps), the steps on the bush (maxsteps), and whether
// they differ (informative). Discrete characters are counted into per-state
// tallies once; only polymorphic cells need a second pass.
#include "data/minmax.h"
#include "data/costs.h"
#include "data/data.h"
#include "shell/util.h"
#include <cstdlib>

static constexpr int NO_VALUE = 32700;    // start of every minimum search

bool (*in_user_weighting_set)(int c) = [](int) { return false; };
bool (*own_concavity_outside_sets)(int c) = [](int) { return false; };
int (*exact_min_steps)(int c) = [](int) { return 0; };

static bool reduced_sector_data(int c)
{
    if (!ss_recurse_level && !slave_running_a_sector) return false;
    return !in_user_weighting_set(c);
}

static bool is_poly(uint32_t cell) { return (cell & (cell - 1)) != 0; }

// Distance of state r from a set of contiguous or scattered states.
static int distance_to(int r, uint32_t cell)
{
    if (cell & (1u << r)) return 0;
    int lo = flobix(cell), hi = fhibix(cell);
    if (hi < r) return r - hi;
    if (lo > r) return lo - r;
    return 0;
}

// Root states a step-matrix character may take: all, or those of row 0.
static bool root_allowed(const charcode_rec& r, int c, int state)
{
    if (!r.ancfixed) return true;
    uint32_t anc = cellof(0, c);
    return (anc >> state) & 1;
}

void dominmax_for_continuous(int c)
{
    charcode_rec& r = charcodes[c];
    r.minsteps = 1;
    r.maxsteps = 2;
    if (reduced_sector_data(c)) {
        r.informative = 1;
        return;
    }
    long maxL = 0, minH = 65537;
    bool any = false;
    for (int t = 0; t < nt; ++t) {
        if (!counted_taxon(t)) continue;
        uint32_t cell = matrix4[t][c];
        if (cont_missing(cell)) continue;
        long L = cell & 0xffff, H = cell >> 16;
        any = true;
        if (L > maxL) maxL = L;
        if (H < minH) minH = H;
    }
    if (!any || minH > maxL) {
        r.informative = 0;
        r.present = 0;
        r.maxsteps = r.minsteps = 0;
        r.contmin = r.contmax = 0;
        return;
    }
    r.contmin = static_cast<double>(maxL - minH) / 1000;
    if (slave_running_a_sector) {
        r.contmax = r.extra / 1000.0;
        return;
    }
    // The best point lies at an end of some taxon's range; each distinct end
    // is tried once and every sum stops as soon as it reaches the best so far.
    long best = -1;
    for (int t = 0; t < nt; ++t) htulist[t] = 0;
    for (int t = 0; t < nt; ++t) {
        if (!counted_taxon(t)) continue;
        uint32_t cell = matrix4[t][c];
        long ends[2] = {static_cast<long>(cell & 0xffff), static_cast<long>(cell >> 16)};
        for (int e = 0; e < 2; ++e) {
            long x = ends[e];
            bool tried = false;
            for (int u = 0; u < t && !tried; ++u) {
                if (!(htulist[u] & (1 << e))) continue;
                uint32_t other = matrix4[u][c];
                long y = e ? static_cast<long>(other >> 16) : static_cast<long>(other & 0xffff);
                tried = y == x;
            }
            if (tried) continue;
            htulist[t] = static_cast<int16_t>(htulist[t] | (1 << e));
            long sum = 0;
            for (int u = 0; u < nt && (best < 0 || sum < best); ++u) {
                if (!counted_taxon(u)) continue;
                uint32_t cu = matrix4[u][c];
                if (cont_missing(cu)) continue;
                long L = cu & 0xffff, H = cu >> 16;
                if (x < L) sum += L - x;
                else if (x > H) sum += x - H;
            }
            if (best < 0 || sum < best) best = sum;
        }
    }
    r.contmax = static_cast<double>(best) / 1000;
    r.informative = r.contmin < r.contmax;
    r.minsteps = r.maxsteps = r.informative ? 1 : 0;
    if (r.informative) r.maxsteps = 2;
}

bool sankoff_min_exact(const charcode_rec& r)
{
    if (r.maxsteps <= 0) return true;
    if (!r.costs) return false;
    if (!r.haspoly && !r.usermin && !r.ancfixed) {
        int states = r.nstates < 32 ? r.nstates : 32;
        bool unit = true;
        for (int a = 0; a < states && unit; ++a)
            for (int b = 0; b < states && unit; ++b)
                unit = a == b || r.costs[a][b] == 1;
        if (unit) return true;
    }
    // A user minimum is the user's claim, not a bound: such a character stays.
    if (r.usermin) return false;
    int bound = sankoff_steiner_bound(static_cast<int>(&r - charcodes));
    return bound >= r.maxsteps;
}

// Per-state tallies of one discrete character over the counted taxa: taxa of
// each single state (A), of polymorphic cells holding each state (polyhas),
// the union of single states (S) and of polymorphic cells (P), and the taxa
// scored (n), polymorphic (p) and single (q).
struct state_tally {
    int A[32] = {};
    int polyhas[32] = {};
    uint32_t S = 0, P = 0;
    int n = 0, p = 0, q = 0;
};

static void tally_states(charcode_rec& r, int c, state_tally& k)
{
    for (int t = nt - 1; t >= 0; --t) {
        if (!counted_taxon(t)) continue;
        uint32_t cell = cellof(t, c);
        if (cell == MISSING || !cell) continue;
        ++k.n;
        if (is_poly(cell)) {
            if (r.sankoff) {
                cell = fillsanstates(t, c);
                if (cell == MISSING) continue;
                r.present |= cell;
                for (int s = 0; s < maxstate; ++s)
                    if ((cell >> s) & 1) san_state_coex[s] &= cell & ~(1u << s);
            }
            k.P |= cell;
            for (int s = 0; s < 32; ++s)
                if ((cell >> s) & 1) ++k.polyhas[s];
            ++k.p;
        } else {
            ++k.A[flobix(cell)];
            k.S |= cell;
            ++k.q;
        }
    }
}

// Minimum and maximum of a character without polymorphic cells.
static void minmax_single_states(charcode_rec& r, int c, const state_tally& k, int states)
{
    r.haspoly = 0;
    if (r.sankoff) {
        int best = NO_VALUE;
        for (int root_state = states - 1; root_state >= 0; --root_state) {
            if (!root_allowed(r, c, root_state)) continue;
            int sum = 0;
            for (int s = 0; s < states && sum < best; ++s) sum += k.A[s] * r.costs[root_state][s];
            if (sum < best) best = sum;
        }
        r.maxsteps = best;
        if (r.cstree) mincstree(c);
        else r.minsteps = minsank(k.S, 0, &r);
    } else if (!r.additive) {
        r.minsteps = fmems(r.present) - 1;
        int best = NO_VALUE;
        for (int s = 0; s < states; ++s)
            if (k.q - k.A[s] < best) best = k.q - k.A[s];
        r.maxsteps = best;
    } else {
        r.minsteps = fhibix(r.present) - flobix(r.present);
        int best = NO_VALUE;
        for (int root_state = 0; root_state < states; ++root_state) {
            int sum = 0;
            for (int s = 0; s < states && sum < best; ++s) sum += k.A[s] * abs(root_state - s);
            if (sum < best) best = sum;
        }
        r.maxsteps = best;
    }
}

// A step-matrix character with polymorphic cells: the bush from the cheapest
// allowed root state; the minimum is approximate (warned once).
static void minmax_sankoff_poly(charcode_rec& r, int c, const state_tally& k, int states)
{
    int best = NO_VALUE;
    for (int root_state = states - 1; root_state >= 0; --root_state) {
        if (!root_allowed(r, c, root_state)) continue;
        int sum = 0;
        for (int t = nt - 1; t >= 0 && sum < best; --t) {
            if (!counted_taxon(t)) continue;
            uint32_t cell = cellof(t, c);
            if (cell == MISSING || !cell || ((cell >> root_state) & 1)) continue;
            int cheapest = NO_VALUE;
            for (int s = 0; s < maxstate; ++s)
                if (((cell >> s) & 1) && r.costs[root_state][s] < cheapest) cheapest = r.costs[root_state][s];
            sum += cheapest;
        }
        if (sum < best) best = sum;
    }
    r.maxsteps = best;
    if (r.cstree) {
        mincstree(c);
    } else {
        if (warning && !sankoff_warned && !r.usermin) {
            warning = 0;
            warnem("Minimum steps for sankoff polymorphic characters are approximate\n");
            warning = 1;
        }
        sankoff_warned = 1;
        r.minsteps = minsank(k.S, k.P, &r);
    }
}

// A non-additive character with polymorphic cells: one step per state of the
// single cells beyond the first, plus one per polymorphic cell that shares
// nothing with the states seen so far.
static void minmax_nonadditive_poly(charcode_rec& r, int c, const state_tally& k, int states)
{
    int steps = fmems(k.S) - 1;
    uint32_t U = k.S;
    for (int t = nt - 1; t >= 0; --t) {
        if (!counted_taxon(t)) continue;
        uint32_t cell = cellof(t, c);
        if (cell == MISSING || !is_poly(cell) || (cell & U)) continue;
        ++steps;
        U |= cell;
    }
    r.minsteps = steps;
    int best = NO_VALUE;
    for (int s = 0; s < states; ++s) {
        int sum = k.p - k.polyhas[s];
        for (int other = 0; other < states && sum < best; ++other)
            if (other != s) sum += k.A[other];
        if (sum < best) best = sum;
    }
    r.maxsteps = best;
}

// An additive character with polymorphic cells: the range of the single
// states widened by each polymorphic cell that lies outside it.
static void minmax_additive_poly(charcode_rec& r, int c, const state_tally& k, int states)
{
    uint32_t S = k.S;
    int lo = flobix(S), hi = fhibix(S);
    int steps = S ? hi - lo : 0;
    uint32_t U = S;
    int seen = 0;
    for (int t = nt - 1; t >= 0 && seen < k.p; --t) {
        if (!counted_taxon(t)) continue;
        uint32_t cell = cellof(t, c);
        if (cell == MISSING || !cell || (cell & U)) continue;
        ++seen;
        int clo = flobix(cell), chi = fhibix(cell);
        if (!U) {
            // No single states: the first polymorphic cell starts the range.
            lo = hi = clo;
            U = 1u << clo;
        } else if (clo > hi) {
            steps += clo - hi;
            hi = clo;
            U |= 1u << clo;
        } else if (chi < lo) {
            steps += lo - chi;
            lo = chi;
            U |= 1u << chi;
        } else {
            U |= 1u << chi;
        }
    }
    r.minsteps = steps;
    int best = NO_VALUE;
    for (int root_state = 0; root_state < states; ++root_state) {
        int sum = 0;
        for (int s = 0; s < states && sum < best; ++s) sum += k.A[s] * abs(s - root_state);
        for (int t = nt - 1; t >= 0 && sum < best; --t) {
            if (!counted_taxon(t)) continue;
            uint32_t cell = cellof(t, c);
            if (cell == MISSING || !is_poly(cell)) continue;
            sum += distance_to(root_state, cell);
        }
        if (sum < best) best = sum;
    }
    r.maxsteps = best;
}

void dominmax(int c)
{
    charcode_rec& r = charcodes[c];
    if (r.cont) {
        dominmax_for_continuous(c);
        return;
    }
    if (reduced_sector_data(c)) {
        if (!r.minsteps) {
            r.informative = 0;
            r.maxsteps = 0;
        } else {
            if (!own_concavity_outside_sets(c)) r.maxsteps = r.minsteps + 1;
            r.informative = 1;
            r.haspoly = 0;
        }
        return;
    }
    if (r.present && !is_poly(r.present)) {
        r.nstates = static_cast<int16_t>(flobix(r.present) + 1);
        r.maxsteps = r.haspoly = r.minsteps = 0;
        r.informative = 0;
        return;
    }
    if (r.sankoff)
        for (int s = 0; s < maxstate; ++s) san_state_coex[s] = MISSING;
    if (r.cstree && !cstree_recodable(r)) r.cstree = 0;
    if (use_exact_mincalc && !r.additive && !r.sankoff) {
        r.minsteps = exact_min_steps(c);
        r.informative = r.maxsteps > r.minsteps;
        return;
    }
    state_tally k;
    tally_states(r, c, k);
    if (k.n < 2) {
        r.informative = 0;
        r.maxsteps = 0;
        r.haspoly = k.p > 0;
        r.minsteps = 0;
        return;
    }
    if (r.sankoff && k.P)
        for (int s = 0; s < maxstate; ++s)
            if (san_state_coex[s] == MISSING) san_state_coex[s] = 0;
    int states = r.nstates > 0 ? r.nstates : 0;
    if (states > 32) states = 32;
    if (!k.p) minmax_single_states(r, c, k, states);
    else {
        r.haspoly = 1;
        if (r.sankoff) minmax_sankoff_poly(r, c, k, states);
        else if (!r.additive) minmax_nonadditive_poly(r, c, k, states);
        else minmax_additive_poly(r, c, k, states);
    }
    r.informative = r.maxsteps != r.minsteps;
}
