// Likelihoods with every branch of the same length: the expressions
// "implik" (one optimized length per character, all paths), "simplik" (one
// length per character from its steps, the single most parsimonious path),
// "mplik" (one optimized length for all characters) and "smplik" (one length
// for all from the mean steps, single path). The trees must be binary and
// hold every taxon.
#include "criteria/lik.h"
#include "criteria/likset.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cmath>
#include <string>

namespace {

constexpr double FIRST_STEP = 0.175, LAST_STEP = 1e-5;
constexpr double HIGHEST_STASIS = 0.9999, ABOVE_RANDOM = 1e-4;
constexpr double NO_STATES = -1, NO_CHANGE = -2;   // chprob of characters without information

// One calculation: the tree's traversal, per node a probability vector and a
// state set, and the probabilities of the character being prepared.
struct uniform_calc {
    int B = 0;                   // branches of the tree, 2 nt - 3
    int k = 0;                   // states of the character
    double stasprob = 0, chprob = 0;
    int truesteps = 0;
    double* probuf = nullptr;    // nodz x gtotsmax
    int* scale = nullptr;        // per node: the vector's entries are the true ones times 2^scale
    uint64_t* sbuf = nullptr;
    short* kid0 = nullptr;
    short* kid1 = nullptr;
    short* order = nullptr;      // internal nodes, the root first, each before its descendants
    int nint = 0;
    int place[64] = {};

    double* vec(int n) const { return probuf + static_cast<long>(n) * (gtotsmax > 0 ? gtotsmax : 1); }
};

// The buffers and the traversal of tree T; a tree that is not binary or
// lacks a taxon is refused with the expression's own words.
void begin(uniform_calc& U, int T, const char* what)
{
    const short* tree = mem_tree[T];
    if (tree[nt] != nodz) myerr("Only binary, complete trees can be processed with %s", what);
    U.B = 2 * nt - 3;
    const int stride = gtotsmax > 0 ? gtotsmax : 1;
    U.probuf = zlo_alloc<double>(static_cast<uint32_t>(nodz * stride));
    U.scale = zlo_alloc<int>(static_cast<uint32_t>(nodz));
    U.sbuf = zlo_alloc<uint64_t>(static_cast<uint32_t>(nodz));
    U.kid0 = lo_alloc<short>(static_cast<uint32_t>(nodz));
    U.kid1 = lo_alloc<short>(static_cast<uint32_t>(nodz));
    U.order = lo_alloc<short>(static_cast<uint32_t>(nodz));
    std::fill(U.kid0, U.kid0 + nodz, static_cast<short>(-1));
    std::fill(U.kid1, U.kid1 + nodz, static_cast<short>(-1));
    for (int x = 0; x < nodz; ++x) {
        if (x == nt) continue;
        int a = parent_of(tree, x);
        if (U.kid0[a] < 0) U.kid0[a] = static_cast<short>(x);
        else U.kid1[a] = static_cast<short>(x);
    }
    U.nint = 0;
    U.order[U.nint++] = static_cast<short>(nt);
    for (int i = 0; i < U.nint; ++i)
        for (int x : {U.kid0[U.order[i]], U.kid1[U.order[i]]})
            if (x >= nt) U.order[U.nint++] = static_cast<short>(x);
}

uint64_t cell_set(int t, int c)
{
    uint32_t cell = cellof(t, c);
    return cell == MISSING ? ~uint64_t{0} : cell;
}

// Prepares character c: its states' vectors on the taxa (when vectors), its
// parsimony steps on the tree, and the probabilities they give.
void setnitprobs(uniform_calc& U, int c, bool vectors)
{
    U.truesteps = 0;
    bool all_missing = true;
    for (int t = 0; t < nt; ++t) {
        U.sbuf[t] = cell_set(t, c);
        all_missing = all_missing && cellof(t, c) == MISSING;
    }
    if (all_missing || U.k < 2) {
        U.chprob = NO_STATES;
        return;
    }
    if (vectors)
        for (int t = 0; t < nt; ++t) {
            double* v = U.vec(t);
            for (int s = 0; s < gtotsmax; ++s) v[s] = 0;
            for (int s = 0; s < gtotsmax; ++s)
                if (U.sbuf[t] >> s & 1) v[U.place[s]] = 1.0;
        }
    int n = 0;
    for (int i = U.nint - 1; i >= 0; --i) {
        int x = U.order[i];
        uint64_t a = U.sbuf[U.kid0[x]], b = U.sbuf[U.kid1[x]];
        if (a & b) U.sbuf[x] = a & b;
        else {
            U.sbuf[x] = a | b;
            ++n;
        }
    }
    if (n > 0) {
        U.truesteps = n;
        U.stasprob = static_cast<double>(U.B - n) / U.B;
        U.chprob = (1 - U.stasprob) / (U.k - 1);
        charcodes[c].steps = n;
    } else U.chprob = NO_CHANGE;
}

// The branch length of a probability of no change p.
double length_of(const uniform_calc& U, double p) { return length_of_stasis(p, U.k); }

// The probabilities of half a branch (the two root branches make one).
void half_branch(const uniform_calc& U, double& halfstas, double& halfchg)
{
    if (U.k < 2) {
        halfstas = 1;
        halfchg = 0;
        return;
    }
    const double t = length_of(U, U.stasprob);
    halfstas = 1.0 / U.k + (U.k - 1.0) / U.k * std::exp(-t / 2);
    halfchg = (1 - halfstas) / (U.k - 1);
}

// The vector of a child along a branch of probabilities (stay, change):
// out[i] = sum_j P(i, j) in[j].
void along(const double* in, int k, double stay, double change, double* out)
{
    double sum = 0;
    for (int j = 0; j < k; ++j) sum += in[j];
    for (int i = 0; i < k; ++i) out[i] = change * (sum - in[i]) + stay * in[i];
}

// A taxon seen from its parent: the sum over the states of its cell.
void taxon_along(uint64_t set, int k, double stay, double change, double* out)
{
    int present = 0;
    for (int j = 0; j < k; ++j) present += set >> j & 1;
    for (int i = 0; i < k; ++i) out[i] = change * (present - (set >> i & 1)) + stay * (set >> i & 1);
}

// -ln L of the prepared character with all lengths equal; taxa from their
// vectors, or (cells) straight from their state sets. A node's vector whose
// entries all fall below 2^-256 is raised by 2^256 and the exponent carried to
// the root, so that the likelihood of a character on thousands of taxa, far
// below the smallest double, still has its logarithm.
double uniform_loglik(uniform_calc& U, bool cells)
{
    double hs, hc;
    half_branch(U, hs, hc);
    const int k = U.k;
    double left[64], right[64];
    for (int i = U.nint - 1; i >= 0; --i) {
        const int x = U.order[i];
        const bool root = x == nt;
        const double stay = root ? hs : U.stasprob, change = root ? hc : U.chprob;
        const int a = U.kid0[x], b = U.kid1[x];
        if (cells && a < nt) taxon_along(U.sbuf[a], k, stay, change, left);
        else along(U.vec(a), k, stay, change, left);
        if (cells && b < nt) taxon_along(U.sbuf[b], k, stay, change, right);
        else along(U.vec(b), k, stay, change, right);
        double* out = U.vec(x);
        double high = 0;
        for (int j = 0; j < k; ++j) {
            out[j] = left[j] * right[j];
            if (out[j] > high) high = out[j];
        }
        U.scale[x] = (a < nt ? 0 : U.scale[a]) + (b < nt ? 0 : U.scale[b]) + lik_raise(out, k, high);
    }
    double sum = 0;
    for (int j = 0; j < k; ++j) sum += U.vec(nt)[j];
    // a character missing everywhere has L = 1; its -ln L is 0, not -0 or
    // a rounding below it
    const double v = -(std::log(sum / k) - U.scale[nt] * std::log(2.0));
    return v > 0 ? v : 0.0;
}

// The probability of no change that gives the best likelihood, searched from
// the prepared one; value(U) is the -ln L being lowered. Returns it.
template <class F> double best_stasis(uniform_calc& U, F value)
{
    double best = value(U);
    for (double a = FIRST_STEP; a > LAST_STEP;) {
        double b = 1;
        while (true) {
            const double keep_s = U.stasprob, keep_c = U.chprob;
            double trial = U.stasprob + b * a * U.stasprob;
            if (trial >= 1) trial = HIGHEST_STASIS;
            if (U.k * trial <= 1) trial = 1.0 / U.k + ABOVE_RANDOM;
            U.stasprob = trial;
            U.chprob = (1 - trial) / (U.k - 1);
            double now = value(U);
            if (now < best) {
                best = now;
                continue;
            }
            U.stasprob = keep_s;
            U.chprob = keep_c;
            if (b > 0) b = -1;
            else {
                a /= 2;
                break;
            }
        }
    }
    return best;
}

// The checks of the characters a calculation takes.
void check_char(int c, const char* name)
{
    const charcode_rec& r = charcodes[c];
    if (r.cont || r.type == LANDMARK_TYPE) myerr("Can't do %s for continuous/landmark chars.", name);
    if (r.additive && r.nstates > 1) myerr("Can't do %s for additive characters (char. %i)", name, c);
}

std::string titled(const char* format, int T, double total, bool suffix)
{
    char text[200];
    snprintf(text, sizeof text, format, T, total);
    return suffix ? std::string(text) + statespace_suffix() : std::string(text);
}

// implik and simplik: one length per character, optimized (all paths) or
// from its steps (single path).
double per_character(int T, bool all_paths)
{
    low_mark mark;
    set_global_statespace();
    uniform_calc U;
    begin(U, T, all_paths ? "imp-lik" : "simplik");
    double low = 1e51, high = 0, total = 0;
    for (int c = 0; c < nc; ++c) {
        charcodes[c].fit = 0;
        const charcode_rec& r = charcodes[c];
        if (!r.active || !r.weight) continue;
        check_char(c, all_paths ? "imp-lik" : "simplik");
        U.k = make_state_map(c, U.place);
        setnitprobs(U, c, all_paths);
        double value, t = 0;
        if (U.chprob < 0) value = U.chprob == NO_CHANGE && global_morphospace ? std::log(static_cast<double>(gtotsmax)) : 0;
        else if (all_paths) {
            value = best_stasis(U, [](uniform_calc& u) { return uniform_loglik(u, false); });
            t = length_of(U, U.stasprob);
            if (t < low) low = t;
            if (t > high) high = t;
        } else {
            const int n = U.truesteps;
            value = -(n * std::log(U.chprob) + (U.B - n) * std::log(U.stasprob));
            low = high = t = length_of(U, U.stasprob);
        }
        total += r.weight * value;
        charcodes[c].fit = L_display_brlen ? t : r.weight * value;
    }
    set_length_range(low, high);
    const char* lengths = all_paths ? "Branch lengths (tree %i), all paths" : "Branch lengths (tree %i), single path";
    const char* liks = all_paths ? "LogLik Values (tree %i), total %.6f, all paths"
                                 : "LogLik Values (tree %i), total %.6f, single path";
    print_fit_table(titled(L_display_brlen ? lengths : liks, T, total, true).c_str());
    return total;
}

// mplik and smplik: one length for all active characters in a global state
// space, optimized (all paths) or from the mean steps (single path).
double single_length(int T, bool all_paths)
{
    low_mark mark;
    keep_setting<int> global(global_morphospace, global_morphospace);
    set_global_statespace();
    uniform_calc U;
    begin(U, T, "mplik");
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) check_char(c, "mplik");
    global_morphospace = 1;
    const int k = gtotsmax;
    int m = 0, S = 0;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        charcodes[c].fit = 0;
        U.k = k;
        setnitprobs(U, c, false);
        ++m;
        if (U.chprob >= 0) S += U.truesteps;
        else if (!all_paths) charcodes[c].steps = -1;
    }
    U.k = k;
    // The mean steps in whole steps; when changes on the tree average below
    // one step per character the mean itself, since no whole step would leave
    // a probability of change of 0 and the characters that change impossible.
    double mean = m ? S / m : 0;
    if (mean == 0 && S > 0) mean = static_cast<double>(S) / m;
    U.stasprob = (U.B - mean) / U.B;
    U.chprob = k > 1 ? (1 - U.stasprob) / (k - 1) : 0;
    double total = 0;
    if (all_paths) {
        auto every = [](uniform_calc& u) {
            double sum = 0;
            for (int c = 0; c < nc; ++c) {
                if (!charcodes[c].active) continue;
                for (int t = 0; t < nt; ++t) u.sbuf[t] = cell_set(t, c);
                // fewer than two states (a matrix missing everywhere) has no
                // vector to sum: such characters are certain, -ln L = 0
                double v = u.k < 2 ? 0.0 : uniform_loglik(u, true);
                charcodes[c].fit = v;
                sum += v;
            }
            return sum;
        };
        if (k >= 2) total = best_stasis(U, every);
        else total = every(U);
        every(U);   // the fit fields of the probability kept
    } else {
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (!r.active || r.steps <= 0) continue;   // characters without information are not scored
            const int n = r.steps;
            double v = -(n * std::log(U.chprob) + (U.B - n) * std::log(U.stasprob));
            charcodes[c].fit = v;
            total += v;
        }
    }
    const double t = length_of(U, U.stasprob);
    set_length_range(t, t);
    print_fit_table(titled(all_paths ? "LogLik Values (tree %i), total %.6f (all paths, single branch length)"
                                     : "LogLik Values (tree %i), total %.6f (single path, single branch length)",
                           T, total, false)
                        .c_str());
    return total;
}

} // namespace

double implik(int T) { return per_character(T, true); }
double simplik(int T) { return per_character(T, false); }
double mplik(int T) { return single_length(T, true); }
double smplik(int T) { return single_length(T, false); }

double implik_lengths(int T)
{
    keep_setting<unsigned char> quiet(report_status, 0);
    keep_setting<int> lengths(L_display_brlen, 1);
    return implik(T);
}
