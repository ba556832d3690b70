// Soft polytomies: a polytomy read as an unresolved question, each character
// scored on the binary resolution best for it. One down pass per character
// over the internal nodes writes node sets into the matrix rows (except when
// only the minimum and maximum steps of a bush are wanted). Additive
// characters under implied weighting go through threshold variables, 32 at a
// time as bit masks.
#include "optim/softpoly.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "data/data.h"
#include "trees/treemodel.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include <cstdio>

namespace {

// Node sets are not written when only the minimum and maximum steps are wanted.
void store_set(int node, int c, uint32_t v)
{
    if (!just_set_minmax) setcell(node, c, v);
}


// Cells hold a range, the lower bound in the low 16 bits and the upper in the high 16, in
// thousandths. A node costs the gap between the greatest lower bound L and the least upper bound
// U: ranges 2-5, 8-9 and 4-6 give L = 8 and U = 5, so the node gets 5-8 and costs 3, or 0.003.
double cont_min(int c, int n)
{
    long long len = 0;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        int L = -1, U = 1 << 30;
        for (int d = lef[v]; d >= 0; d = sis[d]) {
            uint32_t cell = cellof(d, c);
            if (cell == CONT_MISSING) continue;
            int lo = static_cast<int>(cell & 0xffff), hi = static_cast<int>(cell >> 16);
            if (lo > L) L = lo;
            if (hi < U) U = hi;
        }
        // L is still -1 only when every descendant is missing; the node is then missing too and
        // costs nothing.
        if (L < 0) store_set(v, c, CONT_MISSING);
        else if (L < U) store_set(v, c, static_cast<uint32_t>(L) | static_cast<uint32_t>(U) << 16);
        else {
            store_set(v, c, static_cast<uint32_t>(U) | static_cast<uint32_t>(L) << 16);
            len += L - U;
        }
    }
    double real = len / 1000.0;
    charcodes[c].contlen = real;
    return real;
}

// Splits an additive character into yes/no variables, where variable k asks whether the state is
// above k. States {2,3} can answer yes for variables 0 to 2 and no from 2 upwards, so only
// variable 2 is open. Missing cells leave all variables open.
void set_threshold_masks(int c)
{
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t]) continue;
        uint32_t s = cellof(t, c);
        if (s == MISSING || !s) {
            thresh_can_be_0[t] = thresh_can_be_1[t] = ~0u;
            continue;
        }
        int hi = highest_state(s), lo = lowest_state(s);
        thresh_can_be_1[t] = hi ? (1u << hi) - 1 : 0;
        thresh_can_be_0[t] = ~((1u << lo) - 1);
    }
}

// Returns the steps and leaves the implied-weighting fit in the record. Each threshold variable is
// a two-state character, so 32 of them are resolved together with bit operations. The threshold
// arrays must be allocated before the call.
double additive_threshold_min(int c, int n)
{
    charcode_rec& r = charcodes[c];
    // With no room for homoplasy the fit is 0; the pass is skipped and 0 is returned instead of a
    // step count.
    if (r.minsteps == r.maxsteps) {
        r.fit = 0;
        return 0;
    }
    set_threshold_masks(c);
    for (int k = 0; k < 32; ++k) thresh_steps[k] = 0;
    r.fit = 0;
    int steps = 0;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        uint32_t must1 = 0, must0 = 0;
        for (int d = lef[v]; d >= 0; d = sis[d]) {
            // A descendant that cannot be 0 demands 1, and the reverse. If both demands occur, the
            // best resolution groups each side and needs a single step, however many descendants
            // there are; descendants {0}, {0} and {2} give one step each in variables 0 and 1.
            must1 |= ~thresh_can_be_0[d];
            must0 |= ~thresh_can_be_1[d];
        }
        // A value is ruled out only when the other one alone is demanded; after a conflict, or
        // with no demand at all, both stay open.
        thresh_can_be_0[v] = ~(must1 & ~must0);
        thresh_can_be_1[v] = ~(must0 & ~must1);
        for (uint32_t both = must1 & must0; both; both &= both - 1) {
            ++steps;
            ++thresh_steps[lowest_state(both)];
        }
    }
    int nvar = r.nstates - 1;
    if (nvar < 1) nvar = 1;
    if (nvar > 32) nvar = 32;
    double fit = 0;
    for (int k = 0; k < nvar; ++k) {
        // The first step of a two-state variable is no homoplasy, so 3 steps are charged as
        // fitf_at(2), while 0 or 1 add nothing.
        int h = r.extra + thresh_steps[k];
        if (h > 1) fit += fitf_at(h - 1);
    }
    r.fit = fit;
    return steps;
}

// Without a shared state, a node costs the distance from hmin, the smallest of the highest states,
// to lmax, the largest of the lowest. Descendants {0,1}, {3} and {2} give 1 and 3: the node gets
// {1,2,3} and adds 2 steps.
double additive_min(int c, int n)
{
    int steps = 0;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        uint32_t inter = MISSING;
        int hmin = 1 << 30, lmax = -1;
        for (int d = lef[v]; d >= 0; d = sis[d]) {
            uint32_t s = cellof(d, c);
            inter &= s;
            if (s == MISSING || !s) continue;
            if (highest_state(s) < hmin) hmin = highest_state(s);
            if (lowest_state(s) > lmax) lmax = lowest_state(s);
        }
        if (inter || lmax < 0) {
            store_set(v, c, inter ? inter : MISSING);
            continue;
        }
        uint32_t run = 0;
        for (int s = hmin; s <= lmax; ++s) run |= 1u << s;
        store_set(v, c, run);
        steps += lmax - hmin;
    }
    return steps;
}

// Smallest sets of states meeting every set of the list: their size and the
// union of all of them. The sets are renumbered compactly in place.
int min_hitting(uint32_t* sets, int nsets, uint32_t& unite)
{
    uint32_t states = 0;
    for (int i = 0; i < nsets; ++i) states |= sets[i];
    // Numbering only the states in use keeps the subsets few: {1,4} and {4,9} become bits 0-1 and
    // 1-2 of three.
    int code[32], m = 0;
    for (uint32_t x = states; x; x &= x - 1) code[m++] = lowest_state(x);
    unite = 0;
    if (!m) return -1;
    for (int i = 0; i < nsets; ++i) {
        uint32_t cs = 0;
        for (int j = 0; j < m; ++j)
            if (sets[i] >> code[j] & 1) cs |= 1u << j;
        sets[i] = cs;
    }
    // Sizes are tried upwards, so the first with a hit is the smallest. All subsets of that size
    // are still tested, because the union must hold each equally good choice.
    for (int u = 1; u <= m; ++u) {
        // 64 bits are needed, as the limit for 32 states does not fit in 32.
        uint64_t limit = uint64_t{1} << m;
        uint32_t found = 0;
        // every subset of u compact states, in increasing numeric order
        for (uint64_t j = (uint64_t{1} << u) - 1; j < limit;) {
            uint32_t sub = static_cast<uint32_t>(j);
            bool hits = true;
            for (int i = 0; i < nsets && hits; ++i) hits = (sets[i] & sub) != 0;
            if (hits) found |= sub;
            // Steps to the next larger number with as many bits set: from 0110, low is 2 and rip
            // is 8, which gives 1001.
            uint64_t low = j & (~j + 1), rip = j + low;
            j = (((rip ^ j) >> 2) / low) | rip;
        }
        if (found) {
            for (int j = 0; j < m; ++j)
                if (found >> j & 1) unite |= 1u << code[j];
            return u;
        }
    }
    return -1;
}

// The best resolution needs one step less than the number of different states it must contain. For
// {0}, {1}, {0} and {2,3}, states 0 and 1 are forced and one of 2 or 3 is added: 2 steps, and the
// node gets all four states. dapost is scratch here and is overwritten.
int nonadd_polytomy(int c, int v)
{
    const charcode_rec& r = charcodes[c];
    int k = 0, missing = 0, nmulti = 0;
    uint32_t single = 0;
    for (int d = lef[v]; d >= 0; d = sis[d]) {
        ++k;
        uint32_t s = cellof(d, c);
        if (s == MISSING) {
            ++missing;
            continue;
        }
        if (__builtin_popcount(s) == 1) {
            single |= s;
            continue;
        }
        bool seen = false;
        for (int i = 0; i < nmulti && !seen; ++i) seen = dapost[i] == s;
        if (!seen) dapost[nmulti++] = s;
    }
    if (just_set_minmax) {
        // The maximum is the length of a bush left unresolved with the commonest state at its
        // centre: 5 non-missing descendants, 3 of them holding state 0, give 2.
        int nonmissing = k - missing, best = nonmissing;
        int top = r.nstates > 0 ? r.nstates : 1;
        for (int i = 0; i < top && i < 32; ++i) {
            int holding = 0;
            for (int d = lef[v]; d >= 0; d = sis[d]) {
                uint32_t s = cellof(d, c);
                if (s != MISSING && (s >> i & 1)) ++holding;
            }
            if (nonmissing - holding < best) best = nonmissing - holding;
        }
        charcodes[c].maxsteps = best;
    }
    if (missing == k) {
        store_set(v, c, MISSING);
        return 0;
    }
    int nsingle = __builtin_popcount(single);
    int kept = 0;
    // A set that contains a forced state costs nothing more, so only the others go on to
    // min_hitting.
    for (int i = 0; i < nmulti; ++i)
        if (!(dapost[i] & single)) dapost[kept++] = dapost[i];
    if (!kept) {
        store_set(v, c, single);
        return nsingle - 1;
    }
    uint32_t unite;
    int u = min_hitting(dapost, kept, unite);
    // An empty set can be met by no choice of states; the node is then charged 9999 extra steps
    // and its set is left as it was.
    if (u < 0) return nsingle - 1 + 9999;
    store_set(v, c, single | unite);
    return nsingle - 1 + u;
}

int nonadd_min(int c, int n)
{
    int steps = 0;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        // A node with two descendants needs only the intersection or, failing that, the union for
        // one step. The minimum and maximum run skips this shortcut, since maxsteps is set in
        // nonadd_polytomy.
        if (nodfork[v] == 2 && !just_set_minmax) {
            int d1 = lef[v];
            uint32_t a = cellof(d1, c), b = cellof(sis[d1], c);
            uint32_t x = a & b;
            store_set(v, c, x ? x : a | b);
            if (!x) ++steps;
        } else
            steps += nonadd_polytomy(c, v);
    }
    return steps;
}

void take_threshold_memory()
{
    thresh_can_be_0 = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    thresh_can_be_1 = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    thresh_steps = zlo_alloc<short>(32);
}

[[noreturn]] void landmark_error(int c)
{
    snprintf(junkstr, sizeof junkstr,
             "Polytomies for landmark characters (e.g. char. %i) cannot be optimized as \"soft\"", c);
    errmsg(junkstr);
}

} // namespace

// Picks the method for one character and returns its length or steps. nodlist and the descendant
// links must come from mkoptlist for the same tree, with n its result. Scratch arrays already
// present are reused, so a run over many characters allocates them once; otherwise they are taken
// here.
double find_a_min(int c, int n)
{
    const charcode_rec& r = charcodes[c];
    bool own_dapost = !dapost;
    char* mark = losegis();
    if (own_dapost) dapost = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    double result;
    if (r.cont) result = cont_min(c, n);
    else if (r.additive && dozolf) {
        bool own = !thresh_can_be_0;
        if (own) take_threshold_memory();
        result = additive_threshold_min(c, n);
        if (own) thresh_can_be_0 = thresh_can_be_1 = nullptr;
    } else if (r.additive) result = additive_min(c, n);
    else result = nonadd_min(c, n);
    if (own_dapost) {
        dapost = nullptr;
        loset(mark);
    }
    return result;
}

void no_autowt_sofpoly()
{
    if (autowt_on()) errmsg("Cannot optimize \"soft\" polytomies under auto-weighted optimization");
}

// Scratch of one soft-polytomy run, released whichever way it ends.
struct soft_scratch {
    // Taken on construction, so the object has to be declared before the arrays it is to release.
    char* mark = losegis();
    ~soft_scratch()
    {
        // find_a_min takes a null pointer as the sign to allocate its own array, so none may be
        // left pointing at released memory.
        dapost = nullptr;
        thresh_can_be_0 = thresh_can_be_1 = nullptr;
        thresh_steps = nullptr;
        loset_if_valid(mark);
    }
};

// Sums the active characters and leaves each one's length or steps in its record, where the
// character reports find them.
double softpolyoptimize(const short* tree)
{
    if (have_sankoff) errmsg("Cannot optimize polytomies as \"soft\" for Sankoff characters");
    no_autowt_sofpoly();
    check_counted_taxa(tree);
    soft_scratch scratch;
    dapost = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    if (dozolf) take_threshold_memory();
    int n = mkoptlist(nodlist, tree);
    double score = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        r.fit = 0;
        if (!r.active) continue;
        if (r.type == 16) landmark_error(c);
        double x = find_a_min(c, n);
        // Stored before the score is added, because charfit_value is handed only the record.
        if (r.cont) r.contlen = x;
        else r.steps = static_cast<int>(x);
        if (!dozolf) score += x * r.weight;
        else if (r.additive && !r.cont) score += r.fit * r.weight;
        else score += charfit_value(&r);
    }
    return score;
}

// The same score for one character, whether or not it is active.
double charsoftpolyoptimize(const short* tree, int c)
{
    charcode_rec& r = charcodes[c];
    if (r.sankoff) errmsg("Cannot optimize polytomies as \"soft\" for Sankoff characters");
    if (r.type == 16) landmark_error(c);
    no_autowt_sofpoly();
    check_counted_taxa(tree);
    soft_scratch scratch;
    dapost = lo_alloc<uint32_t>(static_cast<uint32_t>(nodz));
    if (dozolf && r.additive && !r.cont) take_threshold_memory();
    int n = mkoptlist(nodlist, tree);
    double x = find_a_min(c, n);
    if (r.cont) r.contlen = x;
    else r.steps = static_cast<int>(x);
    if (!dozolf) return x * r.weight;
    if (r.additive && !r.cont) return r.fit * r.weight;
    return charfit_value(&r);
}

// Adds to costs, for each internal branch, what collapsing it would cost an additive character
// under implied weighting. The tree must be binary, since just two descendants are read, and the
// caller must already have run mkoptlist and given costs its starting values.
void zolf_additive_cost_of_loosing_branch(int c, const short* tree, double* costs)
{
    charcode_rec& r = charcodes[c];
    soft_scratch scratch;
    take_threshold_memory();
    set_threshold_masks(c);
    r.fit = 0;
    int nint = listed_internal(tree);
    for (int i = nint - 1; i >= 0; --i) {
        int v = nodlist[i];
        int x = lef[v], y = sis[x];
        uint32_t both1 = thresh_can_be_1[x] & thresh_can_be_1[y];
        uint32_t both0 = thresh_can_be_0[x] & thresh_can_be_0[y];
        // Variables for which the two descendants share no value: each takes a step and leaves
        // both values open at the node.
        uint32_t conflict = ~(both1 | both0);
        thresh_can_be_0[v] = conflict | both0;
        thresh_can_be_1[v] = conflict | both1;
        for (uint32_t b = conflict; b; b &= b - 1) ++thresh_steps[lowest_state(b)];
    }
    // The root's set is final already, so the way up starts at entry 1. Ancestors come first in
    // the list: the masks of a are final here, while those of x and y are still from the down
    // pass.
    for (int i = 1; i < nint; ++i) {
        int v = nodlist[i], a = tree[v];
        int x = lef[v], y = sis[x];
        uint32_t d0 = thresh_can_be_0[v], d1 = thresh_can_be_1[v];
        uint32_t amb = d0 & d1;
        uint32_t f0 = thresh_can_be_0[a], f1 = thresh_can_be_1[a];
        uint32_t n0 = d0 | (f0 & (thresh_can_be_0[x] | thresh_can_be_0[y]));
        uint32_t n1 = d1 | (f1 & (thresh_can_be_1[x] | thresh_can_be_1[y]));
        // An open variable takes the ancestor's final values. A settled one keeps its value and
        // gains the ancestor's if a descendant allows it: 0 at the node, 1 possible at the
        // ancestor and at one descendant, leaves both.
        thresh_can_be_0[v] = (amb & f0) | (~amb & n0);
        thresh_can_be_1[v] = (amb & f1) | (~amb & n1);
    }
    int nvar = r.nstates - 1;
    if (nvar < 1) nvar = 1;
    if (nvar > 32) nvar = 32;
    uint32_t varmask = nvar >= 32 ? ~0u : (1u << nvar) - 1;
    for (int i = 1; i < nint; ++i) {
        int j = nodlist[i], a = tree[j];
        // Node and ancestor share no value in these variables, so the branch carries a step in
        // every reconstruction.
        uint32_t lost = ~((thresh_can_be_0[j] & thresh_can_be_0[a]) | (thresh_can_be_1[j] & thresh_can_be_1[a]));
        for (uint32_t b = lost & varmask; b; b &= b - 1) {
            int h = r.extra + thresh_steps[lowest_state(b)];
            // Collapsing the branch adds a step: a variable with 3 steps goes from homoplasy 2 to
            // 3 and costs fitf_at(3) less fitf_at(2). Below 2 steps there is no homoplasy to
            // subtract.
            double second = h < 2 ? 0 : fitf_at(h - 1);
            costs[j] += r.weight * (fitf_at(h) - second);
        }
    }
}
