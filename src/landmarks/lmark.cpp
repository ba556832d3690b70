// The command "lmark": the settings of landmark optimization and searches,
// each keyword confirming what it set, and the small reports (dimensions,
// characters by dimension, landmark counts, precision of the grid, settings).
// A change of a setting that shapes the packed records releases the
// optimization and search memory, so that the next use packs again.
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "landmarks/landthreads.h"
#include "landmarks/landmaps.h"
#include "landmarks/landuser.h"
#include "optim/optmem.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void release()
{
    wipetag(&opttag);
    wipetag(&schtag);
}

// Sets an on/off setting and releases the packed records when it changed.
void switch_setting(int& setting, int value, bool releases)
{
    if (setting != value && releases) {
        setting = value;
        release();
    }
    setting = value;
}

// "S" or "Not s" followed by the rest: one text for both states.
void onoff_line(bool on, char upper, const char* rest)
{
    char head[8];
    if (on) snprintf(head, sizeof head, "%c", upper);
    else snprintf(head, sizeof head, "Not %c", tolower(upper));
    tojoin(head);
    tojoin(rest);
    newln();
}

int dimension_of(int c)
{
    if (is_configuration(c)) return landims[goestoland[c]];
    return charcodes[c].cont ? 1 : 0;
}

[[noreturn]] void not_yet(const std::string& word) { errmsg("lmark", word, "is not available in this version"); }

// --- error margins -------------------------------------------------------------------------

bool margin_separator(int c) { return c == '-' || c == '/' || c == '<' || c == '>'; }

// The last stage: its margin from its percentage to the end, or the dynamic
// margin from the errors observed (indent: blanks before each stage line).
std::string last_stage(const char* indent, const char* pct)
{
    int n = numstages_plandsch_errmarg;
    double m = stage_plandsch_errmarg[n - 1] * 100;
    int from = late_plandsch_errmarg[n - 1];
    std::string head = std::string(",\n") + indent + "- ";
    if (!dyno_errmarg) return head + formatted("%.2f from %i", m, from) + pct;
    return head + formatted("the %s of %.2f or the observed error\n%s  (mean+%.2f stdd), from %i",
                            dyno_errmarg > 0 ? "largest" : "smallest", m, indent, std::abs(dyno_errmarg) / 100.0, from) +
           pct;
}

// The margins as "lmark errmargin" confirms them.
void show_errmargin()
{
    int n = numstages_plandsch_errmarg;
    std::string text;
    if (!n) {
        text = formatted("Error margin for landmark searches: %.2f", plandsch_errmarg * 100) + "% " +
               " (for entire swapping phase)";
    } else {
        text = formatted("Error margin for landmark searches: %.2f", stage_plandsch_errmarg[n - 1] * 100) + "% " +
               "maximum.\nError stages:\n" + formatted("      - 0.00 for 0 to %i", late_plandsch_errmarg[0]) +
               "% of swapping";
        for (int k = 0; k < n - 1; ++k)
            text += formatted(",\n      - %.2f from %i to %i", stage_plandsch_errmarg[k] * 100, late_plandsch_errmarg[k],
                              late_plandsch_errmarg[k + 1]) +
                    "%";
        text += last_stage("      ", "%") + " to completion";
    }
    myp("%s", text.c_str());
    newln();
}

// The margins as the settings display shows them.
void show_options_margins()
{
    int n = numstages_plandsch_errmarg;
    std::string text =
        formatted("\n   Settings for searches:\n      Using a tolerance margin of %.2f", plandsch_errmarg * 100) + "% ";
    if (!n) text += " (for entire swapping phase)";
    else {
        text += formatted(" maximum.\n      Error stages:\n           - 0.00 for 0 to %i", late_plandsch_errmarg[0]) +
                "% of swapping";
        for (int k = 0; k < n - 1; ++k)
            text += formatted(",\n           - %.2f from %i%% to %i%%", stage_plandsch_errmarg[k] * 100,
                              late_plandsch_errmarg[k], late_plandsch_errmarg[k + 1]);
        text += last_stage("           ", "%") + " to completion";
    }
    myp("%s", text.c_str());
    newln();
}

void errmargin()
{
    int c = peep();
    if (c == '+' || c == '-') {
        gtnb();
        report_curlanderrors = c == '+';
        tojoin(c == '+' ? "Searches " : "Searches do not ");
        tojoin("report precision of landmark approximations");
        newln();
        return;
    }
    if (isdigit(c) || c == '.') {
        double M = gtdouble();
        if (M < 0 || M > 100) errmsg("Percentage error margin must be 0-100");
        plandsch_errmarg = M / 100;
        numstages_plandsch_errmarg = 0;
        dyno_errmarg = 0;
        int S = 0;
        while (margin_separator(peep())) {
            S = gtnb();
            if (numstages_plandsch_errmarg == 5) {
                numstages_plandsch_errmarg = 0;
                errmsg("Can't specify more than 5 stages!");
            }
            stage_plandsch_errmarg[numstages_plandsch_errmarg++] = M / 100;
            plandsch_errmarg = M / 100;
            if (S != '-') break;
            if (!isdigit(peep()) && peep() != '.') errmsg("The dash must be followed by an error margin (0-100)");
            double next = gtdouble();
            if (next <= M) errmsg("Stages of error margin must be increasing");
            if (next > 100) errmsg("Percentage error margin must be 0-100");
            M = next;
            S = 0;
        }
        if (S == '<' || S == '>') {
            double K = gtdouble();
            if (K < 0 || K > 1e6) errmsg("Expected number of standard-deviations to add to mean");
            int sign = S == '<' ? -1 : 1;
            S = gtnb();
            dyno_errmarg = sign * static_cast<int>(K * 100 + 0.5);
        }
        if (dyno_errmarg && S != '/') {
            numstages_plandsch_errmarg = 0;
            errmsg("Expected slash (\"/\") after number of standard deviations to add to mean");
        }
        if (S == '/') {
            int stored = numstages_plandsch_errmarg;
            numstages_plandsch_errmarg = 0;
            int P = gtnu();
            if (P < 0 || P > 100) errmsg("Swap percentage must be 0-100");
            late_plandsch_errmarg[0] = P;
            int count = 1;
            while (peep() == '-') {
                gtnb();
                if (count == stored) errmsg("Cannot specify more swap percentages than error margins");
                if (!isdigit(peep())) errmsg("The dash must be followed by swap percentage (0-100)");
                int Q = gtnu();
                if (Q <= late_plandsch_errmarg[count - 1]) errmsg("Swap percentages must be increasing");
                if (Q > 100) errmsg("Swap percentage must be 0-100");
                late_plandsch_errmarg[count++] = Q;
            }
            numstages_plandsch_errmarg = count;
        }
    }
    show_errmargin();
}

// --- tables --------------------------------------------------------------------------------

void dims_table()
{
    std::vector<int> values(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) values[static_cast<size_t>(c)] = dimension_of(c);
    snprintf(tabletitle, sizeof tabletitle, "Dimensions of characters");
    ischartable = 1;
    printable(0, nc, values.data());
}

void list_landmark_characters()
{
    int mode = 0;
    int c = peep();
    if (c == '-' || c == '+' || isdigit(c)) {
        mode = gtnb();
        if (isdigit(mode) && (mode < '1' || mode > '3')) errmsg("Characters can be one- to three-dimensional!");
    }
    std::vector<int> values(static_cast<size_t>(nc));
    if (!mode) {
        for (int i = 0; i < nc; ++i) values[static_cast<size_t>(i)] = is_configuration(i) ? dimension_of(i) : 1;
        snprintf(tabletitle, sizeof tabletitle, "Dimensions of characters:");
        ischartable = 1;
        printable(0, nc, values.data());
        return;
    }
    auto one_table = [&](int dim) {
        int count = 0;
        for (int i = 0; i < nc; ++i) {
            int d = is_configuration(i) ? dimension_of(i) : 1;
            bool marked = d == dim;
            values[static_cast<size_t>(i)] = marked ? -5 : -4;
            count += marked;
        }
        static const char* names[] = {"One", "Two", "Three"};
        snprintf(tabletitle, sizeof tabletitle, "%s-dimensional characters (%i total):", names[dim - 1], count);
        ischartable = 1;
        printable(0, nc, values.data());
    };
    if (mode == '-' || mode == '1') one_table(1);
    else if (mode == '+') {
        one_table(2);
        one_table(3);
    } else one_table(mode - '0');
}

void numlands_table()
{
    std::vector<int> values(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) values[static_cast<size_t>(c)] = is_configuration(c) ? gnumrecs[goestoland[c]] : -1;
    snprintf(tabletitle, sizeof tabletitle, "Number of landmarks in landmark configurations");
    ischartable = 1;
    printable(0, nc, values.data());
}

void swap_coordinates()
{
    int a = gtnb(), b = gtnb();
    auto axis = [](int ch) { return ch == 'x' ? 0 : ch == 'y' ? 1 : ch == 'z' ? 2 : -1; };
    int p = axis(a), q = axis(b);
    if (p < 0 || q < 0) errmsg("Swap must be a pair of X, Y, or Z");
    if (p == q) myerr("Can't swap %c with itself", toupper(a));
    if (p > q) std::swap(p, q);
    for (int j = 0; j < landnc; ++j) {
        if (q == 2 && landims[j] != 3) continue;
        for (int t = 0; t < nt; ++t) {
            land_config_rec& cell = land_matrix[t][j];
            if (!cell.numpoints) continue;
            for (int k = 0; k < gnumrecs[j]; ++k) {
                land_xyz& pt = cell.points[k];
                if (p == 0 && land_missing(pt)) continue;
                double* v[3] = {&pt.x, &pt.y, &pt.z};
                std::swap(*v[p], *v[q]);
            }
        }
    }
    release();
    myp("Swapped %c-%c coordinates", "xyz"[p], "xyz"[q]);
    newln();
}

void report_land_precision()
{
    optmem();
    spewem("Precision (X,Y,Z) with current settings:");
    double shrink = std::pow(sankiters_window / landcells, numsankiters) / landcells;
    for (int i = 0; i < totpoints; ++i) {
        const landpoint_rec& r = landlist[i];
        myp("   Char. %i (pt. %i): %f, %f", r.landchar, r.pointnum, (r.xmax - r.xmin) * shrink, (r.ymax - r.ymin) * shrink);
        if (r.dims == 3) myp(", %f", (r.zmax - r.zmin) * shrink);
        newln();
    }
}

void show_cur_land_options()
{
    newln();
    spewem("   Settings for landmark optimization: ");
    if (add_termpoints && use_terms_only) {
        myp("      Using term points only (no grid) for optimization");
        newln();
    } else {
        myp("      Initially approximmating landmark positions with a %ix%i grid", landcells, landcells);
        newln();
        if (!add_termpoints) use_terms_only = 0;
        tojoin("      ");
        onoff_line(add_termpoints, 'A', "dding terminal points to initial grid");
        tojoin("      ");
        onoff_line(shrink_frame, 'S', "hrinking frame when approximmating landmark positions");
        tojoin("      ");
        onoff_line(skip_sankoff_cells && !add_termpoints, 'S', "kipping cells when approximmating landmark positions");
        if (shake_grid) myp("      Shaking grid %i times", shake_grid);
        else myp("      Not shaking grid");
        newln();
        if (numsankiters) myp("      Nesting sankoff %i times (window: %.4f cells)", numsankiters, sankiters_window);
        else myp("      Not nesting sankoff grid");
        newln();
    }
    if (iterate_landmarks) myp("      Using iterative-pass (max. iters. %i, cut %.8f)", maxiters, itercut);
    else myp("      Not using iterative-pass");
    newln();
    show_options_margins();
    bool refining = max_refermat_depth && max_refermat_iters;
    tojoin("      ");
    tojoin(refining ? "R" : "Not r");
    tojoin("efining first guess with incremental fermat recalculation");
    if (refining)
        myp(", %i nodes\n      from point of reinsertion, with up to %i iterations", max_refermat_depth, max_refermat_iters);
    newln();
    if (land_slower_wagner) {
        myp("      Recalculating point positions at each iteration in Wagner trees");
        newln();
    }
    if (min_coord_shif != 0) {
        myp("   Ignoring landmarks for which range is within %.6f", min_coord_shif);
        newln();
    }
    tojoin("   To calculate total score, ");
    tojoin(rescale_big ? "rescaling moves within each landmark character" : "all landmarks within a character equally weighted");
    newln();
    tojoin("   For resampling and support, ");
    tojoin(sample_configs ? "using entire configurations" : "using individual landmarks");
    newln();
    int n = user_land_threads >= 0 ? user_land_threads : threads_to_use;
    if (n <= 1) {
        tojoin("   Using a single CPU for tree searches");
        newln();
    } else {
        myp("   Using %i CPUs for tree searches", n);
        if (use_permanent_threads) joinem("; threads are always up\n");
        else newln();
    }
    newln();
}

// "termpoints" [+ or -] and "notermpoints".
void termpoints(const std::string& word)
{
    int on = word[0] == 't';
    if (on != add_termpoints) {
        add_termpoints = on;
        release();
    }
    if (!on) {
        use_terms_only = 0;
        tojoin("Not a");
        tojoin("dding terminal points to initial grid");
        newln();
        return;
    }
    int c = peep();
    if (c == '+' || c == '-') {
        gtnb();
        int only = c == '-';
        if (only != use_terms_only) {
            use_terms_only = only;
            release();
        }
    }
    myp(use_terms_only ? "Using term points only" : "Using term points in addition to grid points");
    newln();
}

// "lines": signed items, each up to a blank or up to the next sign or ';'.
void skip_lines()
{
    while (peep() == '+' || peep() == '-') {
        gtnb();
        for (;;) {
            int c = gtch();
            if (c <= ' ') break;
            if (c == '+' || c == '-' || c == ';') {
                ungtch();
                break;
            }
        }
    }
}

const char* const keywords[] = {
    "dims",      "options",  "cells",     "shake",     "showhtus",    "noshowhtus", "volume",     "novolume",
    "inscale",   "noinscale", "wts",      "factors",   "xthreads",    "noxthreads", "threads",    "shrink",
    "noshrink",  "skip",     "noskip",    "list",      "rescale",     "usmin",      "tilt",       "rotation",
    "lines",     "connect",  "ambig",     "nest",      "iterate",     "noiterate",  "lookahead",  "nolookahead",
    "refine",    "errmargin", "quickwag", "noquickwag", "map",        "lscores",    "maxiters",   "maxprec",
    "multimap",  "numlands", "lowmem",    "nolowmem",  "swap",        "precision",  "confsample", "noconfsample",
    "termpoints", "notermpoints",
};

void keyword(const std::string& word, const char* key)
{
    std::string k = key;
    if (k == "dims") dims_table();
    else if (k == "options") show_cur_land_options();
    else if (k == "cells") {
        int n = isdigit(peep()) ? gtnu() : -1;
        // a finer grid could not be held in memory, and its cells not counted in an int
        if (n > 1000) errmsg("A grid of landmark positions can have at most 1000 cells per axis");
        if (n > 2 && n != landcells) {
            release();
            landcells = n;
        }
        divcells = landcells - 1;
        myp("Initially approximmating landmark positions with a %ix%i grid", landcells, landcells);
        newln();
    } else if (k == "shake") {
        int n = isdigit(peep()) ? gtnu() : -1;
        if (n >= 0) shake_grid = n;
        myp("Shaking grid %i times", shake_grid);
        newln();
    } else if (k == "showhtus" || k == "noshowhtus") {
        if (isdigit(peep())) nodito = static_cast<short>(gtnu());
        show_htus = word[0] == 's';
    } else if (k == "volume" || k == "novolume") {
    } else if (k == "inscale" || k == "noinscale") {
        switch_setting(rescale_big, word[0] == 'i', true);
        onoff_line(rescale_big, 'R', "escaling moves within each landmark character");
    } else if (k == "shrink" || k == "noshrink") {
        switch_setting(shrink_frame, word[0] != 'n', true);
        onoff_line(shrink_frame, 'S', "hrinking frame when approximmating landmark positions");
    } else if (k == "skip" || k == "noskip") {
        switch_setting(skip_sankoff_cells, word[0] == 's', true);
        onoff_line(skip_sankoff_cells, 'S', "kipping cells when approximmating landmark positions");
    } else if (k == "list") list_landmark_characters();
    else if (k == "tilt" || k == "rotation") {
        if (isdigit(peep())) gtnu();
    } else if (k == "lines") skip_lines();
    else if (k == "nest") {
        if (isdigit(peep())) {
            numsankiters = gtnu();
            if (isdigit(peep()) || peep() == '.') {
                double w = gtdouble();
                if (w > 0) sankiters_window = w;
            }
        }
        myp("Nesting sankoff %i times (window: %.4f cells)", numsankiters, sankiters_window);
        newln();
    } else if (k == "iterate" || k == "noiterate") {
        iterate_landmarks = word[0] == 'i';
        onoff_line(iterate_landmarks, 'U', "sing iterative-pass for landmark optimization");
    } else if (k == "lookahead" || k == "nolookahead") {
        int on = word[0] == 'l';
        if (on != landsanklookahead) wipetag(&schtag);
        landsanklookahead = on;
    } else if (k == "refine") {
        int b = isdigit(peep()) ? gtnu() : -1;
        max_refermat_depth = b < 0 ? 0 : b;
        if (peep() == 'x') {
            gtnb();
            int r = isdigit(peep()) ? gtnu() : -1;
            max_refermat_iters = r < 0 ? 1 : r;
        }
        if (!max_refermat_depth || !max_refermat_iters) myp("Not doing fermat incremental recalculations");
        else
            myp("Max. depth for fermat incremental recalculations is %i, up to %i iterations", max_refermat_depth,
                max_refermat_iters);
        newln();
    } else if (k == "errmargin") errmargin();
    else if (k == "quickwag" || k == "noquickwag") {
        land_slower_wagner = word[0] == 'n';
        tojoin(land_slower_wagner ? "Building slower (=more" : "Building faster (=less");
        tojoin(" accurate) wagner trees");
        newln();
    } else if (k == "maxiters") {
        int n = isdigit(peep()) ? gtnu() : -1;
        if (n >= 1) {
            maxiters = n;
            if (isdigit(peep()) || peep() == '.') itercut = gtdouble();
        }
        myp("Maximum iterations for landmarks is %i (cut %.12f)", maxiters, itercut);
        newln();
    } else if (k == "maxprec") {
        if (isdigit(peep()) || peep() == '.') min_coord_shif = gtdouble();
        myp("Maximum precision for individual landmarks is %.8f", min_coord_shif);
        newln();
    } else if (k == "numlands") numlands_table();
    else if (k == "lowmem" || k == "nolowmem") {
        int on = word[0] == 'l';
        bool changed = on != use_low_mem_opt;
        use_low_mem_opt = on;
        onoff_line(on, 'U', "sing low-memory algorithms");
        if (changed) release();
    } else if (k == "swap") swap_coordinates();
    else if (k == "precision") report_land_precision();
    else if (k == "confsample" || k == "noconfsample") {
        sample_configs = word[0] == 'c';
        tojoin("Considering ");
        tojoin(sample_configs ? "whole configurations" : "individual landmarks");
        tojoin(" for resampling and relative supports");
        newln();
    } else if (k == "termpoints" || k == "notermpoints") termpoints(word);
    else if (k == "threads") handle_land_threads();
    else if (k == "xthreads" || k == "noxthreads") handle_permanent_threads(word.c_str());
    else if (k == "wts") handle_land_weights();
    else if (k == "factors") handle_land_factors();
    else if (k == "rescale") handle_user_rescaling();
    else if (k == "usmin") handle_land_minima();
    else if (k == "connect") define_connections();
    else if (k == "ambig") define_usambchoices();
    else if (k == "map") effect_mapping();
    else if (k == "lscores") effect_cmapping();
    else if (k == "multimap") effect_multi_mapping();
    else not_yet(k);
}

} // namespace

void lmarkcom()
{
    if (!landnc) errmsg("No landmark characters in matrix");
    // nothing, or scopes directly after the command: the map
    int first = peep();
    if (first == ';' || first == '/' || isdigit(first)) {
        effect_mapping();
        return;
    }
    for (;;) {
        if (!rdcmd()) {
            effect_mapping();
            return;
        }
        std::string word = cmdname;
        const char* key = nullptr;
        for (const char* k : keywords)
            if (!brevcomp(word.c_str(), k)) {
                key = k;
                break;
            }
        if (!key) errmsg("Unrecognized landmark option:", word);
        keyword(word, key);
        if (peep() == ';') return;
    }
}
