// The implied-weighting command "zolf": the switch, the concavity K (typed,
// or from a wanted ratio of weights), auto-weighted optimization, the cost of
// a step, per-character concavity tables, and user weighting functions
// (reading, showing). Fit tables themselves are built in weights.cpp.
#include "optim/zolf.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/hooks.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Clears the tags of both memories, the same two that ensure_fit_table tests before it rebuilds.
// Code that changes K, the switch or the weighting function calls this, because fit tables filled
// under the old settings no longer apply.
void wipe_fits()
{
    wipetag(&opttag);
    wipetag(&schtag);
}

// Builds the fit table when no optimization or search memory holds one.
void ensure_fit_table()
{
    if ((!opttag && !schtag) || !fitf) optmem();
}

// Runs f with a fit table built on the low stack for the moment, leaving the
// table of the optimization memory (if any) as it was.
template <class F> void with_scratch_fit_table(F f)
{
    // zolf_init changes the globals fitf and globmaxh, so both are saved first and put back after
    // f. The table lives above the low-stack mark and is gone after loset, so f must copy out what
    // it needs and keep no pointer into it.
    double* kept = fitf;
    int kept_top = globmaxh;
    char* mark = losegis();
    int M = zolf_init();
    f(M);
    loset(mark);
    fitf = kept;
    globmaxh = kept_top;
}

// Reads K and accepts values above 0 up to and including 1000. It changes no setting, so a caller
// can still refuse the rest of the command afterwards.
static double checked_konk()
{
    double k = gtdouble();
    if (k > 1000) errmsg("Weighting strength must be less than 1000");
    if (k <= 0) errmsg("Weighting strength must be more than 0");
    return k;
}

// Tables are wiped only when the typed K differs from the one in force; retyping the same K keeps
// them. The comparison must come before the assignment.
void read_konk(bool report, bool reference_note)
{
    double k = checked_konk();
    if (k != konk) wipe_fits();
    konk = k;
    if (!report) return;
    snprintf(junkstr, sizeof junkstr, "Weighting strength is %.5f%s", konk,
             reference_note && multik_is_on ? " (reference K)" : "");
    spewem(junkstr);
}

// Only reports. The automatic mode is named in preference to plain weighting when both are on, and
// "disabled" means that no user table (userdef_fitf) exists, as opposed to extended weighting
// being merely off.
void report_zolf()
{
    spewem(doautowt ? "Auto-weighted optimization is ON" : dozolf ? "Implied weighting is ON" : "Implied weighting is OFF");
    const char* ext = !userdef_fitf ? "disabled" : xdozolf_stat ? "ON" : "OFF";
    joinem("Extended implied weighting is ", ext);
    newln();
    if (!dozolf) return;
    if (userdef_weighting_func) spewem("Weighting with user-defined weighting function");
    else {
        snprintf(junkstr, sizeof junkstr, "Weighting strength is %.5f%s", konk, multik_is_on ? " (reference K)" : "");
        spewem(junkstr);
    }
}

// K from the ratio R between the weight of a character without homoplasy
// and one with H extra steps, the weight being K / ((h + K)(h + 1 + K)).
void konk_from_ratio()
{
    double R = gtdouble();
    if (R < 0) errmsg("Expected maximum weight range (larger than 1).");
    // A ratio of 1 would make a - 1 zero below, and K is found by dividing by 2 * (a - 1).
    if (R == 1) errmsg("Expected maximum weight range (larger than 1).\n");
    if (R < 1)
        errmsg("Expected maximum weight range (larger than 1).\nIf you _really_ want weights increasing with homoplasy,\n"
               "You can define a user-weighting function");
    double H = gtdouble();
    if (H < 0) {
        nodaterror("setting range of weights from data");
        // A negative H takes the range from the data. With M table entries the last step runs from
        // M - 2 to M - 1 extra steps, so M = 10 gives H = 8; tables under 3 entries use 1.
        with_scratch_fit_table([&](int m) { H = m < 3 ? 1 : m - 2; });
    }
    // Setting weight(0) / weight(H) = R gives (a - 1)K² + (a + 2aH - 1)K + aH(H + 1) = 0 with a =
    // 1 / R. As a - 1 is negative, the root with the minus sign is the positive one. For R = 2 and
    // H = 1: a = 0.5, b = 0.5, D = 2.25, K = 2, and the weights are 1/3 and 1/6.
    double a = 1 / R;
    double b = a + 2 * a * H - 1;
    double D = b * b - 4 * (a - 1) * a * H * (H + 1);
    double K = (-b - sqrt(D)) / (2 * (a - 1));
    if (K > 1000) {
        tojoin("Note: Concavity for requested range is too high;\n      will set concavity to 1000 (maximum)\n");
        spewout();
        warnem("requested weight ratios only approximated");
        // The upper limit is the one checked_konk applies to a typed K. At the other end, H = 0
        // solves to K = 0 and is raised to the minimum.
        K = 1000;
    } else if (K < 0.00001) {
        tojoin("Concavity for requested range is too small;\nwill set concavity to 10e-6 (minimum)\n");
        spewout();
        warnem("requested weight ratios only approximated");
        K = 0.00001;
    } else {
        snprintf(junkstr, sizeof junkstr, "Concavity set to %.6f (%g steps of homoplasy downweighted %.3f times)", K, H, R);
        joinem(junkstr);
    }
    newln();
    konk = K;
    wipe_fits();
}

void step_cost()
{
    if (!datatag) errmsg("Cannot report value of first step of homoplasy without data");
    ensure_fit_table();
    // The number is truncated, so 2.9 means step 2, and a negative one stands for the first step.
    // N must stay below globmaxh because it indexes fitf; N = 0 costs 0 and avoids reading entry
    // -1.
    double n = gtdouble();
    int N = n < 0 ? 1 : static_cast<int>(n);
    if (N >= globmaxh) errmsg("Maximum expected homoplasy is", intvert(globmaxh));
    double cost = N ? fitf[N] - fitf[N - 1] : 0;
    char value[64];
    snprintf(value, sizeof value, "%.*f", table_precision, cost);
    if (N == 1) snprintf(junkstr, sizeof junkstr, "Absolute cost of first step of homoplasy: %s\n", value);
    else snprintf(junkstr, sizeof junkstr, "Absolute cost of %i steps of homoplasy: %s\n", N, value);
    tojoin(junkstr);
    spewout();
}

// Relative cost of each further step for the characters of a list, or the
// concavities of all characters.
void concavity_tables()
{
    // At least one element is allocated, so the list has storage even with no characters.
    std::vector<scope_flags_rec> list(static_cast<size_t>(nc > 0 ? nc : 1));
    bool listed = peep() != ';';
    if (listed) {
        if (!read_scope(list.data(), 0, nc, "character", charnames))
            errmsg("Must provide list of characters to apply a k value...");
    }
    if (!multik_is_on || !xdozolf_stat) {
        spewem("Using a single weighting function for all characters");
        return;
    }
    if (multik_missfactor != 0) calculate_all_kas();
    if (!listed) {
        std::vector<double> values_store(static_cast<uint32_t>(nc) + 1);
    double* values = values_store.data();
        for (int c = 0; c < nc; ++c) {
            double k = multik_userk[c] > 0 ? multik_userk[c] : konk;
            // Inactive characters show -1. Under a user function the value is the shift konk / k:
            // a base of 3 and a k of 6 give 0.5. A character without its own k falls back to konk
            // and so has shift 1.
            values[c] = !charcodes[c].active ? -1 : userdef_weighting_func ? konk / k : k;
        }
        if (userdef_weighting_func)
            snprintf(tabletitle, sizeof tabletitle, "Character shifts (shift in user-defined weighting-function)");
        else snprintf(tabletitle, sizeof tabletitle, "Character concavities (base: %.5f)", konk);
        printable_floats(0, nc, values);
        return;
    }
    ensure_fit_table();
    spewem("Relative cost of adding a step for different numbers of extra-steps");
    for (int c = 0; c < nc; ++c) {
        if (list[c] <= 0) continue;
        const charcode_rec& r = charcodes[c];
        const char* name = charnames && charnames[c] ? charnames[c] : nullptr;
        auto title = [&](const char* text) {
            if (name) snprintf(tabletitle, sizeof tabletitle, "%s - %s", text, name);
            else snprintf(tabletitle, sizeof tabletitle, "%s", text);
        };
        char head[96];
        if (!r.active) {
            snprintf(head, sizeof head, "For char. %i (inactive)", c);
            title(head);
            double values[1] = {0};
            printable_floats(0, 1, values);
            continue;
        }
        // n is the number of steps to tabulate: the range between minimum and maximum steps,
        // capped at nt / 2 for additive characters, taken from contmax for continuous ones, and
        // never below 1.
        int n = r.maxsteps - r.minsteps;
        bool additive = !r.cont && r.additive && (!r.sankoff || r.cstree);
        if (additive && n > nt / 2) n = nt / 2;
        if (r.cont) n = static_cast<int>(r.contmax) + 1;
        if (n < 1) n = 1;
        // The loop for the built-in curve writes values[n] as well, so n elements would not be
        // enough.
        std::vector<double> values_store(static_cast<uint32_t>(n) + 2);
    double* values = values_store.data();
        bool fixed = xdozolf_fixwt_user && xdozolf_fixwt_user[c];
        double k = multik_userk[c] > 0 ? multik_userk[c] : konk;
        int shown = n;
        if (!userdef_weighting_func) {
            if (fixed) {
                snprintf(head, sizeof head, "For char. %i (fixed cost)", c);
                // The fixed cost is divided by the first step of the base curve, 1 / (konk + 1),
                // which puts it on the same relative scale as the other rows.
                for (int j = 0; j < n; ++j) values[j] = xdozolf_factor * (konk + 1);
                if (n > 2) --shown;
            } else {
                snprintf(head, sizeof head, "For char. %i (k=%.5f)", c, k);
                values[0] = 1;
                // This is the increase of h / (k + h) from j to j + 1, divided by the first step 1
                // / (k + 1). With k = 3 the row runs 1, 0.6, 0.4.
                for (int j = 1; j <= n; ++j) values[j] = (k + 1) * ((j + 1) / (k + j + 1) - j / (k + j));
            }
        } else {
            if (r.cont) {
                snprintf(junkstr, sizeof junkstr, "(Skipping continuous char. %i)", c);
                spewem(junkstr);
                continue;
            }
            if (r.sankoff && !r.cstree) {
                snprintf(junkstr, sizeof junkstr, "(Skipping Sankoff char. %i)", c);
                spewem(junkstr);
                continue;
            }
            if (fixed) {
                snprintf(head, sizeof head, "For char. %i (fixed cost)", c);
                for (int j = 0; j < n; ++j) values[j] = xdozolf_factor;
            } else {
                // The character's own table is built on the low stack and must be read before
                // loset releases it.
                char* lo_mark = losegis();
                double* table = nullptr;
                multik_fitalloc(&table, c, nullptr);
                snprintf(head, sizeof head, "For char. %i (shift=%.5f)", c, konk / k);
                values[0] = 1;
                int last = r.maxsteps + r.extra;
                for (int j = 1; j < n; ++j) {
                    // Indexes are clamped to the last entry used, so steps beyond it give a == b
                    // and a cost of 0. With last = 5, j = 4 reads entries 4 and 5, while j = 5
                    // reads entry 5 twice.
                    int a = j < last ? j : last, b = j + 1 < last ? j + 1 : last;
                    values[j] = table && table[1] ? (table[b] - table[a]) / table[1] : 0;
                }
                loset(lo_mark);
            }
            if (n > 2) --shown;
        }
        title(head);
        printable_floats(0, shown, values);
    }
}

} // namespace

// The concavity k whose cost of a step at i extra steps matches the base
// curve (concavity K) at r * i extra steps: mean relative gap of the two
// curves over the first 15 steps.
double dothisk(double k, double K, double r)
{
    // The gap is signed and in percent, so opposite gaps cancel. A positive result means k is too
    // small, a negative one too large. With K = 3, r = 2, k = 3 the first term has A = 0.4 and B =
    // 0.6, giving -50.
    double sum = 0;
    for (int i = 1; i <= 15; ++i) {
        double A = K * (K + 1) / ((K + i * r) * (K + i * r + 1));
        double B = k * (k + 1) / ((k + i) * (k + i + 1));
        sum += 100 * (A - B) / A;
    }
    return sum / 15;
}

// Searches for the k where dothisk crosses zero, moving x by a fraction s of itself and halving s
// at each change of sign. The search ends at the tenth change, when 0.1 / 1024 falls below 0.0001.
// The closest k met is returned, not the last one tried. For a user function K / r makes the shift
// konk / k equal to r.
double equalizer_for_kas(double K, double r)
{
    if (r > 0.99999 && r < 1.00001) return K;
    if (userdef_weighting_func) return K / r;
    double x = 0.75 * K / r, s = 0.1;
    double best = x, bestd = fabs(dothisk(x, K, r));
    double prev = 0;
    bool first = true;
    for (int guard = 0; guard < 100000; ++guard) {
        double d = dothisk(x, K, r);
        if (fabs(d) < bestd) {
            bestd = fabs(d);
            best = x;
        }
        if (!first && ((d < 0) != (prev < 0))) {
            s /= 2;
            if (s < 0.0001) break;
        }
        first = false;
        prev = d;
        x += d >= 0 ? x * s : -x * s;
    }
    return best;
}

// Reads "zolf [" values: the cost of each successive extra step. The table
// is their running sum over the first value. A first value of 0 would divide
// every entry by zero, so it is refused like a negative one, and the function
// in force stays.
void get_userdef_weighting_func()
{
    nodaterror("defining user-weights");
    if (sector_slave()) errmsg("When running sectors, weighting function can't be redefined...");
    if (!userdef_fitf) errmsg("To define a user weighting function, data must be read with implied weighting ON");
    int M = 0;
    with_scratch_fit_table([&](int m) { M = m; });
    // Integer arithmetic: nt = 41 gives room for 30 entries.
    int room = 3 * nt / 4;
    if (M > room) errmsg("Sorry, cannot define user-function for the present settings");
    std::vector<double> w_store(static_cast<uint32_t>(M) + 2);
    double* w = w_store.data();
    int k = 0;
    while (peep() != ';') {
        int c = gtnb();
        double v = -1;
        if (isdigit(c) || c == '.') {
            ungtch();
            v = gtdouble();
        }
        // Anything that is not a digit or a point leaves v at -1 and is refused here. userdef_fitf
        // is written only after all values have been read, so a refusal keeps the old table.
        if (v < 0) errmsg("Value of weight must be >= 0 (weighting function unchanged)");
        if (k == 0 && v == 0) errmsg("The first value of weight must be above 0 (weighting function unchanged)");
        // Values are stored from index 1. Those beyond M are still checked but then dropped.
        if (k < M) w[++k] = v;
    }
    if (!k) errmsg("Value of weight must be >= 0 (weighting function unchanged)");
    if (k < M) {
        snprintf(junkstr, sizeof junkstr,
                 "Data can have up to %i extra-steps; only %i values defined\nValues for %i-%i extra steps will be set as "
                 "for %i extra steps",
                 M - 1, k, k + 1, M - 1, k);
        warnem(junkstr);
        // With M = 5 and the values 4 2, w becomes 4 2 2 2 2 and the table 0, 1, 1.5, 2, 2.5, 3.
        for (int i = k + 1; i <= M; ++i) w[i] = w[k];
    }
    userdef_fitf[0] = 0;
    double sum = 0;
    for (int i = 1; i <= M; ++i) {
        sum += w[i];
        userdef_fitf[i] = sum / w[1];
    }
    userdef_fit_size = M;
    userdef_weighting_func = 1;
}

// Cost of going from h - 1 to h extra steps under the present settings, without needing
// optimization memory. top receives the table size in either case; when h is outside 0 to top - 1
// the result is false and cost is left untouched.
bool homoplasy_step_cost(int h, double& cost, int& top)
{
    bool inside = false;
    with_scratch_fit_table([&](int M) {
        top = M;
        inside = h >= 0 && h < M;
        if (inside) cost = h ? fitf[h] - fitf[h - 1] : 0.0;
    });
    return inside;
}

void show_userdef_weighting_func()
{
    nodaterror("displaying implied weights");
    wipe_fits();
    with_scratch_fit_table([](int M) {
        // Allocated after the mark taken by with_scratch_fit_table, so its loset frees this array
        // too.
        double* values = lo_alloc<double>(static_cast<uint32_t>(M) + 1);
        // Each step is shown relative to the first, so the row starts at 1; M entries give M - 1
        // differences.
        for (int j = 0; j + 1 < M; ++j) values[j] = (fitf[j + 1] - fitf[j]) / (fitf[1] - fitf[0]);
        snprintf(tabletitle, sizeof tabletitle, "Relative implied weights%s",
                 userdef_weighting_func ? " (user defined)" : "");
        printable_floats(0, M - 1 > 0 ? M - 1 : 0, values);
    });
}

void zolfcom()
{
    int c = gtnb();
    if (landnc && c != ':' && c != ';') defined_ref = 1;
    unsigned char was_on = dozolf;
    double was_k = konk;
    // the switches and the concavity change as the options are read: a
    // command refused part way (a concavity out of range, a stray word) puts
    // them back
    struct weighting_undo {
        // The initializers copy the globals at the moment undo is declared, so the declaration has
        // to stand before the switch.
        unsigned char on = dozolf, automatic = doautowt, extended = xdozolf_stat;
        double k = konk;
        int user = userdef_weighting_func;
        bool done = false;
        ~weighting_undo()
        {
            if (done) return;
            dozolf = on;
            doautowt = automatic;
            xdozolf_stat = extended;
            konk = k;
            userdef_weighting_func = user;
        }
    } undo;
    switch (c) {
    case ';':
        // The ';' is put back so that the refuse_words_left call at the end still meets the end of
        // the command.
        ungtch();
        report_zolf();
        break;
    case ':':
        read_konk(true, true);
        break;
    case '+':
        if (xdozolf_stat) errmsg("Sorry, can't use both extended implied weighting and auto-weighted optimization");
        spewem("Auto-weighted optimization is ON");
        // Tables are dropped only when the automatic mode is newly switched on; a K typed after
        // '+' wipes them itself if it differs.
        if (!doautowt) wipe_fits();
        dozolf = 1;
        doautowt = 1;
        if (isdigit(peep()) || peep() == '.') read_konk(true, false);
        break;
    case '<':
        konk_from_ratio();
        break;
    case '[':
        if (peep() == ';') {
            show_userdef_weighting_func();
            break;
        }
        get_userdef_weighting_func();
        wipe_fits();
        break;
    case ']':
        if (userdef_weighting_func) wipe_fits();
        userdef_weighting_func = 0;
        break;
    case '|':
        step_cost();
        break;
    case '&':
        concavity_tables();
        break;
    default: {
        // the switch and the concavity are read and checked before either changes
        unsigned char on = dozolf;
        // '=' switches on, '-' off and '/' toggles; any other character is put back as the start
        // of a K and leaves the switch alone. So "zolf 5" sets K only while weighting is on, and
        // "zolf =;" switches on with the old K.
        if (c == '=') on = 1;
        else if (c == '-') on = 0;
        else if (c == '/') on = !on;
        else ungtch();
        // Stays at -1 when no K is typed; accepted values are above 0, so the test k > 0 below
        // tells the two apart.
        double k = -1;
        if (!on) {
            // a concavity typed while weighting is off has no effect
            if (c != '-' && (isdigit(peep()) || peep() == '.')) gtdouble();
        } else if (!((c == '=' || c == '/') && peep() == ';')) {
            k = checked_konk();
        }
        // Must precede the assignments below, which also print the new status: a stray word is
        // then refused before anything is changed or reported.
        refuse_words_left();
        if (c == '=') doautowt = 0;
        dozolf = on;
        if (report_status) spewem("Implied Weighting", dozolf ? "is ON" : "is OFF");
        notime();
        if (!dozolf) {
            // Extended and automatic weighting do not outlive the main switch, so turning it off
            // clears both.
            xdozolf_stat = 0;
            doautowt = 0;
        } else if (k > 0) {
            if (k != konk) wipe_fits();
            konk = k;
        }
    }
    }
    refuse_words_left();
    // Set only after the last check that can refuse the command; until then, leaving the function
    // restores the old settings.
    undo.done = true;
    if (dozolf != was_on || konk != was_k) wipe_fits();
    set_bremer_precision(dozolf ? table_precision : 0);
}
