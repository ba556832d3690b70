// What a comparison found: the counters of the differences, the report that
// ends "dcomp", and the expression "dcomp" that reads the counters until the
// next comparison.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "dcomp/merge.h"
#include "data/data.h"
#include "script/iexpr.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cstring>

// Keeps the results of a comparison in global counters and turns them into text or into single
// numbers. The merging code raises these counters one by one as it meets differences, so the reset
// has to run before a new comparison starts counting, or the old totals carry over. When the
// counting is over, the report reads them together with the size of the merged matrix. The script
// expression reads the same globals through a table of pointers, so it gives whatever they hold at
// that moment.
void reset_diff_counters()
{
    comp_taxa = comp_taxa_add = comp_taxa_del = comp_chars = comp_chars_add = comp_chars_del = 0;
    comp_states = comp_weights = comp_add = comp_stateseq = comp_sank = comp_ancstate = comp_scales = 0;
    comp_missing = comp_missing_add = comp_missing_del = comp_cells = comp_addtax_scored = comp_deltax_scored = 0;
    comp_landmark = unsolvable_landiffs = comp_landmiss = comp_critical_settings = comp_critical_cells = 0;
    sharedt = sharedc = 0;
    inited_state_report = somedifstats = 0;
}

// One nonzero total is enough to make this false. The added and deleted parts and the critical
// counts are not looked at, so a new kind of difference needs its total added here, or the report
// can say that the matrices are equal.
static bool no_differences()
{
    return !(comp_chars || comp_taxa || comp_states || comp_weights || comp_add || comp_sank || comp_stateseq ||
             comp_ancstate || comp_missing || comp_cells || comp_scales || comp_landmark || comp_landmiss);
}

// An index whose denominator is 0 (no characters, or nothing shared) is 0.000.
static float ratio(double num, int den) { return den ? static_cast<float>(num) / static_cast<float>(den) : 0.0f; }

void print_final_report()
{
    myp("\nFinal combined matrix contains %i characters, %i taxa\n", nc, nt);
    if (no_differences()) {
        myp("No differences between the two matrices!\n");
    } else {
        // The share of the merged characters that neither data set has alone: with nc 100, 10
        // added and 15 deleted it is 75/100 = 0.750.
        float csi = ratio(nc - comp_chars_add - comp_chars_del, nc);
        int s = sharedc * sharedt;
        // A missing/observed cell costs half as much as a cell with different states. The halving
        // is done in integers, so an odd count loses its remainder: with 50 characters and 20 taxa
        // shared, 41 missing and 30 different cells give (1000 - (20 + 30)) / 1000 = 0.950.
        float cssi = ratio(static_cast<double>(s) - (comp_missing / 2 + comp_cells), s);
        myp("Stats. (CSI=%.3f, CSSI=%.3f)\n", csi, cssi);
        myp("  Matrices share %i taxa and %i characters\n", sharedt, sharedc);
        if (comp_taxa > 0) {
            myp("  %i taxa are unique to one of the matrices\n", comp_taxa);
            myp("    %s adds %i taxa (and deletes %i) to %s\n", nam1pt, comp_taxa_add, comp_taxa_del, nam2pt);
            if (comp_taxa_add > 0)
                myp("    added taxa scored for %i cells (of %i=%ix%i available)\n", comp_addtax_scored, comp_taxa_add * nc,
                    comp_taxa_add, nc);
            if (comp_taxa_del > 0)
                myp("    deleted taxa scored for %i cells (of %i=%ix%i available)\n", comp_deltax_scored,
                    comp_taxa_del * nc, comp_taxa_del, nc);
        }
        if (comp_chars > 0) {
            myp("  %i un-matched chars.\n", comp_chars);
            myp("    %s adds %i chars. (and deletes %i) to %s\n", nam1pt, comp_chars_add, comp_chars_del, nam2pt);
        }
        if (comp_states) myp("  %i un-matched states\n", comp_states);
        if (comp_weights) myp("  %i different character weights\n", comp_weights);
        if (comp_add) myp("  %i chars. with different additivity\n", comp_add);
        if (comp_stateseq) myp("  %i different sequence of states in additive characters\n", comp_stateseq);
        if (comp_scales) myp("  %i continuous characters with scale changed\n", comp_scales);
        // Settings need bit 1 of show_critical, while the cell counts further down appear with
        // either of its two low bits.
        if (comp_critical_settings > 0 && (show_critical & 1))
            myp("  %i differences in settings critical for synapomorphies of conflicting groups\n", comp_critical_settings);
        int total = comp_missing + comp_cells + comp_addtax_scored + comp_deltax_scored;
        if (total || comp_missing || comp_cells) {
            myp("  Matrix score differences:\n    Total %i (", total);
            // Stays empty until a part has been printed, so zero parts leave no stray comma: 5
            // missing, no shared cells and 7 from added or removed taxa print "Total 12 (5
            // miss/obs, 7 added/removed taxa)".
            const char* sep = "";
            if (comp_missing) {
                myp("%i miss/obs", comp_missing);
                sep = ", ";
            }
            if (comp_cells) {
                myp("%s%i shared cells", sep, comp_cells);
                sep = ", ";
            }
            if (comp_addtax_scored + comp_deltax_scored) myp("%s%i added/removed taxa", sep, comp_addtax_scored + comp_deltax_scored);
            myp(")\n");
        }
        if (comp_critical_cells > 0 && (show_critical & 3)) {
            myp("        %i differences critical for tree differences\n        (evaluated by trying ", comp_critical_cells);
            // The number of combinations is held in two ints, the second being the low eight
            // digits. The zero padding keeps them in place: 3 and 4512 print as 300004512. This
            // needs numcombs below 100000000.
            if (bignumcombs > 0) myp("%i%08i", bignumcombs, numcombs);
            else myp("%i", numcombs);
            myp(" combinations of 1-%i cells)\n", maxnumelems);
        }
        if (capped_searches > 0 && (show_critical & 3))
            myp("        (%i searches of more than 12 candidates capped: combinations\n        beyond the 12th "
                "candidate left out)\n", capped_searches);
        if (comp_missing > 0) {
            myp("        %i matrix cells missing/observed\n", comp_missing);
            myp("           %s resolves %i missing entries from %s\n           (and eliminates %i entries)\n", nam1pt,
                comp_missing_add, nam2pt, comp_missing_del);
        }
        if (comp_cells > 0) myp("        %i matrix cells with different states\n", comp_cells);
        // Both counts go up in process_landmark_comparisons, the unsolvable one only for a pair
        // already counted as different, so the subtraction cannot go below zero: 9 different with
        // 2 unsolvable leaves 7.
        if (comp_landmark > 0)
            myp("    %i different landmark configurations (%i solvable by realigning)\n", comp_landmark,
                comp_landmark - unsolvable_landiffs);
        if (comp_landmiss > 0)
            myp("    %i missing landmark configs. in %s replaced by config. in %s\n", comp_landmiss, nam1pt, nam2pt);
    }
    // This advice is kept in the landmark merging code, not among the counters, and has its own
    // reset, reset_landmark_advice.
    if (landnc && landmark_realignment_advised())
        myp("\nNOTE: some landmark configurations combine taxon sets and should be realigned\n");
    myp("\n");
    // From here on the report only names the image files, under the conditions printed with each
    // name; nothing is drawn here.
    if (skip_svgs) return;
    myp("Saved image file(s) with summaries");
    if (outdir[0]) myp(" (in %s)", outdir);
    myp(":\n    matrix_differences.svg\n");
    if (user_wants_brems & 1) myp("    bremer_differences.svg\n");
    if (dcomp_fits.compared) {
        myp("    %s-not-%s.svg (synapomorphies for groups exclusive of trees in %s)\n", nam1pt, nam2pt, nam1pt);
        myp("    %s-not-%s.svg (synapomorphies for groups exclusive of trees in %s)\n", nam2pt, nam1pt, nam2pt);
    }
}

// Reads a bracketed key with an optional sign before the closing bracket, such as [taxa] or
// [taxa+], and returns the counter chosen. Anything else between the brackets is an error.
double get_data_comp_stats()
{
    if (peep() != '[') errmsg("Expected opening brackets");
    gtnb();
    rdcmd();
    std::string key = cmdname;
    int sign = 0;
    int c = peep();
    if (c == '=' || c == '+' || c == '-') {
        sign = gtnb();
        c = peep();
    }
    if (c != ']') errmsg("Expected closing brackets");
    gtnb();
    // A null pointer means that the key has no separate count for that sign.
    struct row {
        const char* key;
        const int *plain, *eq, *plus, *minus;
    };
    // The rows hold addresses, not values, so the static table is built once and still gives
    // current counts.
    static const row rows[] = {
        {"taxa", &comp_taxa, &sharedt, &comp_taxa_add, &comp_taxa_del},
        {"chars", &comp_chars, &sharedc, &comp_chars_add, &comp_chars_del},
        {"missing", &comp_missing, &comp_missing, &comp_missing_add, &comp_missing_del},
        {"states", &comp_states, nullptr, nullptr, nullptr},
        {"weights", &comp_weights, nullptr, nullptr, nullptr},
        {"add", &comp_add, nullptr, nullptr, nullptr},
        {"sank", &comp_sank, nullptr, nullptr, nullptr},
        {"data", &comp_cells, nullptr, nullptr, nullptr},
        {"seq", &comp_stateseq, nullptr, nullptr, nullptr},
        {"ancst", &comp_ancstate, nullptr, nullptr, nullptr},
        {"scale", &comp_scales, nullptr, nullptr, nullptr},
        {"landmarks", &comp_landmark, nullptr, nullptr, nullptr},
        {"landmiss", &comp_landmiss, nullptr, nullptr, nullptr},
        {"crit", &comp_critical_cells, nullptr, nullptr, nullptr},
        {"scoradd", &comp_addtax_scored, nullptr, nullptr, nullptr},
        {"scordel", &comp_deltax_scored, nullptr, nullptr, nullptr},
    };
    for (const row& r : rows) {
        if (key != r.key) continue;
        // A sign without its own count falls back to the plain one: [taxa=] gives sharedt, but
        // [weights+] gives comp_weights just as [weights] does.
        const int* v = sign == '=' ? r.eq : sign == '+' ? r.plus : sign == '-' ? r.minus : r.plain;
        return *(v ? v : r.plain);
    }
    // No return follows, so this relies on errmsg not coming back.
    errmsg("Unrecognized option for \"dcomp\":", key);
}

static double dcomp_x(const char*) { return get_data_comp_stats(); }

void dcomp_startup()
{
    // The row of nulls ends the table; new expressions go before it.
    static const expression_rec rows[] = {{"dcomp", dcomp_x}, {nullptr, nullptr}};
    add_expressions(rows);
}
