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
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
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

// The margins of searches, as "errmargin" reads them before storing them.
struct margins {
    double whole = plandsch_errmarg;
    int stages = numstages_plandsch_errmarg;
    double stage[5];
    int late[6];
    int dyno = dyno_errmarg;

    margins()
    {
        std::copy(std::begin(stage_plandsch_errmarg), std::end(stage_plandsch_errmarg), stage);
        std::copy(std::begin(late_plandsch_errmarg), std::end(late_plandsch_errmarg), late);
    }
    void store() const
    {
        plandsch_errmarg = whole;
        numstages_plandsch_errmarg = stages;
        std::copy(std::begin(stage), std::end(stage), stage_plandsch_errmarg);
        std::copy(std::begin(late), std::end(late), late_plandsch_errmarg);
        dyno_errmarg = dyno;
    }
};

// The margins are read whole and checked before any is stored: a refused
// "errmargin" leaves the margins in force as they were.
land_action read_errmargin()
{
    int c = peep();
    if (c == '+' || c == '-') {
        gtnb();
        bool on = c == '+';
        return [on] {
            report_curlanderrors = on;
            tojoin(on ? "Searches " : "Searches do not ");
            tojoin("report precision of landmark approximations");
            newln();
        };
    }
    margins m;
    if (isdigit(c) || c == '.') {
        double M = gtdouble();
        if (M < 0 || M > 100) errmsg("Percentage error margin must be 0-100");
        m.whole = M / 100;
        m.stages = 0;
        m.dyno = 0;
        int S = 0;
        while (margin_separator(peep())) {
            S = gtnb();
            if (m.stages == 5) errmsg("Can't specify more than 5 stages!");
            m.stage[m.stages++] = M / 100;
            m.whole = M / 100;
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
            // only the slash of the swap percentages is taken: the end of the command stays
            S = peep() == '/' ? gtnb() : 0;
            m.dyno = sign * static_cast<int>(K * 100 + 0.5);
        }
        if (m.dyno && S != '/') errmsg("Expected slash (\"/\") after number of standard deviations to add to mean");
        if (S == '/') {
            int stored = m.stages;
            int P = gtnu();
            if (P < 0 || P > 100) errmsg("Swap percentage must be 0-100");
            m.late[0] = P;
            int count = 1;
            while (peep() == '-') {
                gtnb();
                if (count == stored) errmsg("Cannot specify more swap percentages than error margins");
                if (!isdigit(peep())) errmsg("The dash must be followed by swap percentage (0-100)");
                int Q = gtnu();
                if (Q <= m.late[count - 1]) errmsg("Swap percentages must be increasing");
                if (Q > 100) errmsg("Swap percentage must be 0-100");
                m.late[count++] = Q;
            }
            m.stages = count;
        }
    }
    return [m] {
        m.store();
        show_errmargin();
    };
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

// "list", then optionally -, +, 1, 2 or 3: the mode is decided on the one
// character taken.
land_action read_list()
{
    int mode = 0;
    int c = gtnb();
    if (c == '-' || c == '+' || c == '1' || c == '2' || c == '3') mode = c;
    else if (isdigit(c)) errmsg("Characters can be one- to three-dimensional!");
    else ungtch();
    return [mode] {
        std::vector<int> values(static_cast<size_t>(nc));
        if (!mode) {
            for (int i = 0; i < nc; ++i) values[static_cast<size_t>(i)] = is_configuration(i) ? dimension_of(i) : 1;
            snprintf(tabletitle, sizeof tabletitle, "Dimensions of characters:");
            ischartable = 1;
            printable(0, nc, values.data());
            return;
        }
        auto one_table = [&](int dim, const char* name) {
            int count = 0;
            for (int i = 0; i < nc; ++i) {
                int d = is_configuration(i) ? dimension_of(i) : 1;
                bool marked = d == dim;
                values[static_cast<size_t>(i)] = marked ? -5 : -4;
                count += marked;
            }
            snprintf(tabletitle, sizeof tabletitle, "%s-dimensional characters (%i total):", name, count);
            ischartable = 1;
            printable(0, nc, values.data());
        };
        if (mode == '-' || mode == '1') one_table(1, "One");
        if (mode == '+' || mode == '2') one_table(2, "Two");
        if (mode == '+' || mode == '3') one_table(3, "Three");
    };
}

void numlands_table()
{
    std::vector<int> values(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) values[static_cast<size_t>(c)] = is_configuration(c) ? gnumrecs[goestoland[c]] : -1;
    snprintf(tabletitle, sizeof tabletitle, "Number of landmarks in landmark configurations");
    ischartable = 1;
    printable(0, nc, values.data());
}

land_action read_swap()
{
    int a = gtnb(), b = gtnb();
    auto axis = [](int ch) { return ch == 'x' ? 0 : ch == 'y' ? 1 : ch == 'z' ? 2 : -1; };
    int p = axis(a), q = axis(b);
    if (p < 0 || q < 0) errmsg("Swap must be a pair of X, Y, or Z");
    if (p == q) myerr("Can't swap %c with itself", toupper(a));
    if (p > q) std::swap(p, q);
    return [p, q] {
        // an observed point whose new x would read as missing refuses the swap first
        char doing[40];
        snprintf(doing, sizeof doing, "Cannot swap %c-%c coordinates:", "xyz"[p], "xyz"[q]);
        for (int j = 0; p == 0 && j < landnc; ++j) {
            if (q == 2 && landims[j] != 3) continue;
            for (int t = 0; t < nt; ++t) {
                const land_config_rec& cell = land_matrix[t][j];
                for (int k = 0; k < cell.numpoints; ++k)
                    if (!land_missing(cell.points[k]))
                        check_land_x(q == 1 ? cell.points[k].y : cell.points[k].z, t, land_character(j), k, doing);
            }
        }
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
    };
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
land_action read_termpoints(const std::string& word)
{
    int on = word[0] == 't';
    int only = -1;
    int c = peep();
    if (on && (c == '+' || c == '-')) {
        gtnb();
        only = c == '-';
    }
    return [on, only] {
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
        if (only >= 0 && only != use_terms_only) {
            use_terms_only = only;
            release();
        }
        myp(use_terms_only ? "Using term points only" : "Using term points in addition to grid points");
        newln();
    };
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

// A number when a digit follows, else -1.
int optional_number() { return isdigit(peep()) ? gtnu() : -1; }

// What the keywords read so far will have set when they run.
struct reading {
    bool permanent = use_permanent_threads;   // the threads are up for good
    bool coordinates = false;                 // the data's coordinates change
};

// Reads and checks one keyword's arguments; the action carries it out (none
// for the keywords that are read and ignored).
land_action read_lmark_keyword(const std::string& word, const std::string& k, reading& so_far)
{
    if (k == "dims") return dims_table;
    if (k == "options") return show_cur_land_options;
    if (k == "cells") {
        int n = optional_number();
        // a finer grid could not be held in memory, and its cells not counted in an int
        if (n > 1000) errmsg("A grid of landmark positions can have at most 1000 cells per axis");
        return [n] {
            if (n > 2 && n != landcells) {
                release();
                landcells = n;
            }
            divcells = landcells - 1;
            myp("Initially approximmating landmark positions with a %ix%i grid", landcells, landcells);
            newln();
        };
    }
    if (k == "shake") {
        int n = optional_number();
        return [n] {
            if (n >= 0) shake_grid = n;
            myp("Shaking grid %i times", shake_grid);
            newln();
        };
    }
    if (k == "showhtus" || k == "noshowhtus") {
        int n = optional_number();
        // node numbers are shorts: a larger one would name another node
        if (n > 32767) myerr("No node %i: node numbers are below 32768", n);
        bool on = word[0] == 's';
        return [n, on] {
            if (n >= 0) nodito = static_cast<short>(n);
            show_htus = on;
        };
    }
    if (k == "volume" || k == "novolume") return nullptr;
    if (k == "inscale" || k == "noinscale") {
        bool on = word[0] == 'i';
        return [on] {
            switch_setting(rescale_big, on, true);
            onoff_line(rescale_big, 'R', "escaling moves within each landmark character");
        };
    }
    if (k == "shrink" || k == "noshrink") {
        bool on = word[0] != 'n';
        return [on] {
            switch_setting(shrink_frame, on, true);
            onoff_line(shrink_frame, 'S', "hrinking frame when approximmating landmark positions");
        };
    }
    if (k == "skip" || k == "noskip") {
        bool on = word[0] == 's';
        return [on] {
            switch_setting(skip_sankoff_cells, on, true);
            onoff_line(skip_sankoff_cells, 'S', "kipping cells when approximmating landmark positions");
        };
    }
    if (k == "list") return read_list();
    if (k == "tilt" || k == "rotation") {
        optional_number();
        return nullptr;
    }
    if (k == "lines") {
        skip_lines();
        return nullptr;
    }
    if (k == "nest") {
        int n = optional_number();
        double w = -1;
        if (n >= 0 && (isdigit(peep()) || peep() == '.')) w = gtdouble();
        return [n, w] {
            if (n >= 0) numsankiters = n;
            if (w > 0) sankiters_window = w;
            myp("Nesting sankoff %i times (window: %.4f cells)", numsankiters, sankiters_window);
            newln();
        };
    }
    if (k == "iterate" || k == "noiterate") {
        bool on = word[0] == 'i';
        return [on] {
            iterate_landmarks = on;
            onoff_line(iterate_landmarks, 'U', "sing iterative-pass for landmark optimization");
        };
    }
    if (k == "lookahead" || k == "nolookahead") {
        int on = word[0] == 'l';
        return [on] {
            if (on != landsanklookahead) wipetag(&schtag);
            landsanklookahead = on;
        };
    }
    if (k == "refine") {
        int b = optional_number();
        int r = -2;
        if (peep() == 'x') {
            gtnb();
            r = optional_number();
        }
        return [b, r] {
            max_refermat_depth = b < 0 ? 0 : b;
            if (r != -2) max_refermat_iters = r < 0 ? 1 : r;
            if (!max_refermat_depth || !max_refermat_iters) myp("Not doing fermat incremental recalculations");
            else
                myp("Max. depth for fermat incremental recalculations is %i, up to %i iterations", max_refermat_depth,
                    max_refermat_iters);
            newln();
        };
    }
    if (k == "errmargin") return read_errmargin();
    if (k == "quickwag" || k == "noquickwag") {
        bool slower = word[0] == 'n';
        return [slower] {
            land_slower_wagner = slower;
            tojoin(land_slower_wagner ? "Building slower (=more" : "Building faster (=less");
            tojoin(" accurate) wagner trees");
            newln();
        };
    }
    if (k == "map") return read_mapping();
    if (k == "lscores") return read_cmapping();
    if (k == "maxiters") {
        int n = optional_number();
        double cut = -1;
        if (n >= 1 && (isdigit(peep()) || peep() == '.')) cut = gtdouble();
        return [n, cut] {
            if (n >= 1) {
                maxiters = n;
                if (cut >= 0) itercut = cut;
            }
            myp("Maximum iterations for landmarks is %i (cut %.12f)", maxiters, itercut);
            newln();
        };
    }
    if (k == "maxprec") {
        double x = isdigit(peep()) || peep() == '.' ? gtdouble() : -1;
        return [x] {
            if (x >= 0) min_coord_shif = x;
            myp("Maximum precision for individual landmarks is %.8f", min_coord_shif);
            newln();
        };
    }
    if (k == "multimap") return read_multi_mapping();
    if (k == "numlands") return numlands_table;
    if (k == "lowmem" || k == "nolowmem") {
        int on = word[0] == 'l';
        return [on] {
            bool changed = on != use_low_mem_opt;
            use_low_mem_opt = on;
            onoff_line(on, 'U', "sing low-memory algorithms");
            if (changed) release();
        };
    }
    if (k == "swap") {
        so_far.coordinates = true;
        return read_swap();
    }
    if (k == "precision") return report_land_precision;
    if (k == "confsample" || k == "noconfsample") {
        bool on = word[0] == 'c';
        return [on] {
            sample_configs = on;
            tojoin("Considering ");
            tojoin(sample_configs ? "whole configurations" : "individual landmarks");
            tojoin(" for resampling and relative supports");
            newln();
        };
    }
    if (k == "termpoints" || k == "notermpoints") return read_termpoints(word);
    if (k == "threads") return read_land_threads(so_far.permanent);
    if (k == "xthreads" || k == "noxthreads") {
        so_far.permanent = word[0] == 'x';
        return [word] { handle_permanent_threads(word.c_str()); };
    }
    if (k == "wts") return read_land_weights();
    if (k == "factors") return read_land_factors();
    if (k == "rescale") {
        so_far.coordinates = true;
        return read_user_rescaling();
    }
    if (k == "usmin") return read_land_minima();
    if (k == "connect") return read_connections();
    if (k == "ambig") return read_usambchoices();
    not_yet(k);
}

// What the actions of one command may change, as it was before they ran:
// when an action fails after others have run (the search of user minima
// refused, memory exhausted), all of it is put back, so that a refused
// command leaves the landmark settings, values and data as they were.
class land_values_back {
  public:
    explicit land_values_back(bool coordinates)
        : settings(walk_land_state), wts(copy(landuserwts, totlands)), mins(copy(landusermins, totlands)),
          factors(copy(landuserfactors, totlands)), ambig(copy(usambchoice, nc)),
          pairs(copy(reinterpret_cast<int*>(connectlist), 2 * numuserconnexs)), connections(numuserconnexs),
          searched(did_searched_minima), unwinding(std::uncaught_exceptions())
    {
        if (!coordinates) return;
        for (int t = 0; t < nt; ++t)
            for (int j = 0; j < landnc; ++j)
                if (land_matrix[t][j].numpoints)
                    coords.insert(coords.end(), land_matrix[t][j].points, land_matrix[t][j].points + gnumrecs[j]);
        kept_coordinates = true;
    }
    ~land_values_back()
    {
        if (std::uncaught_exceptions() <= unwinding) return;
        settings.restore();
        paste(wts, landuserwts);
        paste(mins, landusermins);
        paste(factors, landuserfactors);
        paste(ambig, usambchoice);
        paste(pairs, reinterpret_cast<int*>(connectlist));
        numuserconnexs = connections;
        did_searched_minima = searched;
        if (kept_coordinates) {
            size_t at = 0;
            for (int t = 0; t < nt; ++t)
                for (int j = 0; j < landnc; ++j)
                    if (land_matrix[t][j].numpoints) {
                        std::copy(coords.begin() + static_cast<long>(at),
                                  coords.begin() + static_cast<long>(at) + gnumrecs[j], land_matrix[t][j].points);
                        at += static_cast<size_t>(gnumrecs[j]);
                    }
        }
        release();
    }
    land_values_back(const land_values_back&) = delete;
    land_values_back& operator=(const land_values_back&) = delete;

  private:
    template <class T> static std::vector<T> copy(const T* from, int n)
    {
        return from && n > 0 ? std::vector<T>(from, from + n) : std::vector<T>();
    }
    template <class T> static void paste(const std::vector<T>& from, T* to) { std::copy(from.begin(), from.end(), to); }

    rows_snapshot settings;
    std::vector<double> wts, mins, factors;
    std::vector<int> ambig, pairs;
    int connections, searched;
    std::vector<land_xyz> coords;
    bool kept_coordinates = false;
    int unwinding;
};

} // namespace

// The whole command is read and checked first, each keyword giving what it
// does; only then do the keywords take effect, in order. A command refused
// anywhere (an unknown word after valid ones included) changes nothing.
void lmarkcom()
{
    if (!landnc) errmsg("No landmark characters in matrix");
    std::vector<land_action> plan;
    reading r;
    // nothing, or scopes directly after the command: the map
    int first = peep();
    if (first == ';' || first == '/' || isdigit(first)) plan.push_back(read_mapping());
    else
        for (;;) {
            if (!rdcmd()) {
                plan.push_back(read_mapping());
                break;
            }
            std::string word = cmdname;
            const char* key = nullptr;
            for (const char* k : keywords)
                if (!brevcomp(word.c_str(), k)) {
                    key = k;
                    break;
                }
            if (!key) errmsg("Unrecognized landmark option:", word);
            if (land_action a = read_lmark_keyword(word, key, r)) plan.push_back(std::move(a));
            if (peep() == ';') break;
        }
    land_values_back back(r.coordinates);
    for (const land_action& a : plan) a();
}
