// The error margin of landmark estimates during swapping: its stages, the
// screening of a move by its estimate (with the second guess near the
// limit), and the monitor of how far estimates were from the exact scores
// ("lmark errmargin +", the expression "lmerror", the dynamic margin).
#include "landmarks/landerr.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "landmarks/landswap.h"
#include "search/pack/pack_state.h"
#include "trees/treemodel.h"
#include "shell/errors.h"
#include "shell/output.h"
#include <cmath>
#include <cstdio>

namespace {

// Bins the relative errors of landmark estimates in whole percents and derives from them both the
// reported figures and a margin for further estimates. record_landmark_error fills two pairs of
// histograms, in each pair one array for errors from 0 up and one for negative errors, and
// statistics reduces a pair to an err_stats. One pair feeds the reports, the other
// set_dyno_errmarg. The margin in force is plandsch_errmarg; changes are passed on with
// set_landmark_margin, which set_dyno_errmarg and set_late_plandsch_errmarg leave to a later step.
struct err_stats {
    int n = 0;
    double mean = 0, sd = 100;
    int lo = 100, hi = 0;
};

// Bin j of neg stands for an error of -j, so pos[4] = 1 and neg[2] = 1 give n = 2, S = 2 and mean
// 1.
err_stats statistics(const int* pos, const int* neg)
{
    err_stats s;
    double S = 0;
    for (int j = 0; j <= 100; ++j) {
        s.n += pos[j] + neg[j];
        S += static_cast<double>(pos[j]) * j - static_cast<double>(neg[j]) * j;
        if (pos[j]) {
            if (j < s.lo) s.lo = j;
            if (j > s.hi) s.hi = j;
        }
        if (neg[j]) {
            if (-j < s.lo) s.lo = -j;
            if (-j > s.hi) s.hi = -j;
        }
    }
    if (s.n >= 2) {
        s.mean = S / s.n;
        double D = 0;
        for (int j = 0; j <= 100; ++j)
            D += pos[j] * (s.mean - j) * (s.mean - j) + neg[j] * (s.mean + j) * (s.mean + j);
        // Sample deviation, divided by n - 1; hence the branch for two or more cases.
        s.sd = D == 0 ? 0 : std::sqrt(D / (s.n - 1));
    } else {
        // With one case S is that case's own error; with none it is 0. The sd of 100 stands in for
        // a spread that can't be computed.
        s.mean = s.lo = s.hi = static_cast<int>(S);
        s.sd = 100;
    }
    return s;
}

void clear(int* h)
{
    for (int j = 0; j <= 100; ++j) h[j] = 0;
}

} // namespace

void initialize_landerrmonitor()
{
    if (jaking) return;
    // record_landmark_error divides by 1 - plandsch_errmarg, so a margin of 1 leaves nothing to
    // measure; with stages set the margin can still change.
    if (plandsch_errmarg >= 1.0 && !numstages_plandsch_errmarg && report_curlanderrors)
        errmsg("With tolerance 100%, error margins can't be calculated");
    clear(landerrmonitor);
    clear(negerrmonitor);
}

void initialize_dyno_errmarg()
{
    clear(dynomonitor);
    clear(negdynomonitor);
}

void record_landmark_error(double estimate, double exact)
{
    if (plandsch_errmarg >= 1.0) return;
    // Takes the margin back out of the estimate: with margin 0.2 an estimate of 8 becomes 10, and
    // an exact score of 9 then gives an error of 10 percent.
    double A = estimate / (1 - plandsch_errmarg);
    if (A == 0) {
        ++landerrmonitor[0];
        return;
    }
    double e = 100 * (A - exact) / A;
    if (e >= 0) {
        // an error beyond the last bin (or not a number) is counted there,
        // clamped before it is converted
        int bin = e + 0.5 < 100 ? static_cast<int>(e + 0.5) : 100;
        ++landerrmonitor[bin];
        ++dynomonitor[bin];
    } else {
        int bin = -e < 100 ? static_cast<int>(-e) : 100;
        ++negerrmonitor[bin];
        ++negdynomonitor[bin];
    }
}

double landmark_error_statistic(int which)
{
    if (!actlandnc || plandsch_errmarg >= 1.0) return 0;
    err_stats s = statistics(landerrmonitor, negerrmonitor);
    if (!s.n) return 0;
    switch (which) {
    case 0: return s.mean;
    case 1: return s.sd;
    case 2: return s.lo;
    case 3: return s.hi;
    case 4: return s.n;
    default: return -1;
    }
}

void calculate_curlanderror(int report, int which)
{
    if (!report) {
        (void)landmark_error_statistic(which);
        return;
    }
    if (!actlandnc || plandsch_errmarg >= 1.0 || !report_curlanderrors) return;
    err_stats s = statistics(landerrmonitor, negerrmonitor);
    char text[200];
    if (s.n >= 2) {
        // the plus-minus sign, in UTF-8
        snprintf(text, sizeof text, "Landmark approximation: error %.1f%% \xc2\xb1 %.1f (min=%i, max=%i, %i cases)\n",
                 s.mean, s.sd, s.lo, s.hi, s.n);
    } else if (s.n == 1)
        snprintf(text, sizeof text, "Landmark approximation: error %.1f percent (single case)\n", s.mean);
    else snprintf(text, sizeof text, "Landmark approximation: error not evaluated (no cases)\n");
    joinem(text);
}

// The sign of dyno_errmarg picks the direction: positive can only raise the margin, negative only
// lower it. With mean 5, sd 4 and dyno_errmarg 200, m is (5 + 2 * 4) / 100 = 0.13. Fewer than two
// cases leave the margin alone.
void set_dyno_errmarg()
{
    err_stats s = statistics(dynomonitor, negdynomonitor);
    if (s.n < 2) return;
    double k = dyno_errmarg / 100.0;
    double m = (s.mean + std::fabs(k) * s.sd) / 100;
    if (m < 0) m = 0;
    if (dyno_errmarg > 0 ? m > plandsch_errmarg : m < plandsch_errmarg) plandsch_errmarg = m;
}

void set_late_plandsch_errmarg()
{
    if (!landnc || !numstages_plandsch_errmarg) return;
    at_stage_plandsch_errmarg = 0;
    plandsch_errmarg = 0;
}

int handle_late_plandsch_errmarg(int counter)
{
    int k = at_stage_plandsch_errmarg;
    if (!numstages_plandsch_errmarg || k >= numstages_plandsch_errmarg || k >= 5) return counter;
    // Progress as a percentage of hinod, rounded to nearest: 37 of 150 gives 25.
    int reached = static_cast<int>((static_cast<double>(counter) / hinod + 0.005) * 100);
    if (late_plandsch_errmarg[k] > reached) return counter;
    plandsch_errmarg = stage_plandsch_errmarg[k];
    at_stage_plandsch_errmarg = k + 1;
    // Must come before set_landmark_margin, so that the adjusted margin is the one passed on.
    if (k + 1 == numstages_plandsch_errmarg && dyno_errmarg) set_dyno_errmarg();
    set_landmark_margin(plandsch_errmarg);
    // A stage change restarts the caller's count at 1; otherwise the counter comes back unchanged.
    return 1;
}

void start_landmark_swap()
{
    warned_change_of_minimum = 0;
    if (dyno_errmarg) initialize_dyno_errmarg();
    set_landmark_margin(plandsch_errmarg);
}

void end_landmark_swap()
{
    // Beyond the limit of 5 in handle_late_plandsch_errmarg, so no further stage starts until
    // set_late_plandsch_errmarg rewinds.
    at_stage_plandsch_errmarg = 6;
    if (numstages_plandsch_errmarg) plandsch_errmarg = stage_plandsch_errmarg[numstages_plandsch_errmarg - 1];
    set_landmark_margin(plandsch_errmarg);
}

// Returns the previous margin, so a caller can restore it with a second call.
double swap_landmark_margin(double m)
{
    double old = plandsch_errmarg;
    plandsch_errmarg = m;
    set_landmark_margin(m);
    return old;
}

bool keep_landmark_move(short* tree, int c, int r, int d, double T, double L, double inc)
{
    if (T <= L) {
        reset_proper_ancvals(c, parent_of(tree, c));
        return true;
    }
    // Only a near miss earns a second guess: with L = 100, T = 102, inc = 30 and margin 0.1, 102 -
    // 3 is within L, and the move is kept if the guess takes off at least 2.
    bool near = max_refermat_iters && max_refermat_depth && !(T - inc * plandsch_errmarg > L);
    double g = near ? make_second_guess(tree, c, r, d) : 0.0;
    reset_proper_ancvals(c, parent_of(tree, c));
    return near && T - g <= L;
}
