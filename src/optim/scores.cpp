// Score reports: tree scores ("scores", and "length" and "fit" that switch
// implied weighting for their run), per-character lengths or fits
// ("cscores") and per-character homoplasy ("chomo"). Each tree is scored by
// the packed down pass, or with soft polytomies after "!"; the values are
// printed by the shell's table printers.
#include "optim/scores.h"
#include "shell/keep.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "data/data.h"
#include "data/scopes.h"
#include "trees/treemodel.h"
#include "optim/softpoly.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstdio>

namespace {

// Lengths are whole numbers only without implied weighting, continuous characters and landmarks;
// otherwise the tables need reals.
bool real_table() { return dozolf || num_continuous_chars || actlandnc; }
bool active_chars_discrete() { return !num_continuous_chars && !actlandnc; }

// A table of reals prints with interruption off; lengths of continuous
// characters (no landmarks) with three decimals.
int print_reals(int end, double* values, bool three_decimals)
{
    keep_setting<unsigned char> no_break(breakable, 0);
    keep_setting<int> precision(table_precision);
    if (three_decimals) table_precision = 3;
    return printable_floats(0, end, values);
}

// The per-character reports read charcodes right after this call, so they must not optimize
// another tree in between.
double optimize_tree(const short* tree, bool soft) { return soft ? softpolyoptimize(tree) : packdownpass(tree); }

// The chosen trees: all of them when the scope names none.
scope_flags_rec* read_trees()
{
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem));
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) flags[i] = 1;
    return flags;
}

// Common body of "scores", "length" and "fit". It looks at dozolf itself, for the kind of table,
// the values and the title, so the callers switch weighting before they call it.
void run_scores()
{
    notreeerror();
    optmem();
    bool soft = false, fits = false;
    // The marks may come in either order or be repeated. The first other symbol is only peeked at,
    // so it is left for the tree list.
    for (;;) {
        int c = peep();
        if (c == '!') soft = true;
        else if (c == '*') fits = true;
        else break;
        gtnb();
    }
    if (fits && userdef_weighting_func) errmsg("With user weighting functions, cannot do fits");
    if (fits && autowt_on()) errmsg("\"Fits\" cannot be calculated with auto-weighted optimization");
    if (soft && fits) errmsg("Cannot do \"soft\" polytomies with \"*\"");
    // With no character list the check covers all characters, and it fails before the tree list is
    // read.
    if (soft) nosofpolyland(nullptr);
    scope_flags_rec* flags = read_trees();
    int n = trees_in_mem;
    // Only one of the two arrays is allocated, so each later access has to follow this same flag.
    bool reals = real_table();
    int* ints = reals ? nullptr : lo_alloc<int>(static_cast<uint32_t>(n));
    double* doubles = reals ? lo_alloc<double>(static_cast<uint32_t>(n)) : nullptr;
    for (int i = 0; i < n; ++i) {
        // A tree that is not chosen keeps -1, which tells it apart from a score of 0.
        if (reals) doubles[i] = -1.0;
        else ints[i] = -1;
    }
    for (int i = 0; i < n; ++i) {
        if (flags[i] < 1) continue;
        dildit(i, n, "Optimizing");
        double score = optimize_tree(gettre(i), soft);
        // Implied weighting makes real_table true, so doubles exists in this branch. antizolf is
        // given no tree and therefore has to follow directly on the pass over the tree it reports.
        if (dozolf) doubles[i] = fits ? antizolf() : score;
        else if (reals) doubles[i] = score;
        else ints[i] = static_cast<int>(std::lround(score));
    }
    erdil();
    const char* title = !dozolf ? "Tree lengths"
                        : fits  ? "Total fit"
                        : autowt_on() ? "Auto-weighted scores"
                                      : "Adjusted homoplasy";
    snprintf(tabletitle, sizeof tabletitle, "%s%s", title, soft ? " (soft polytomies)" : "");
    if (!reals) printable(0, n, ints);
    else if (dozolf) printable_floats(0, n, doubles);
    else print_reals(n, doubles, !actlandnc);
}

// Wipes the optimization memory at the end of "length" when it was built for
// the command alone under extended implied weighting switched off.
struct release_opt_memory {
    bool wanted;
    ~release_opt_memory()
    {
        if (wanted) wipetag_if_held(&opttag);
    }
};

} // namespace

// Stops with an error at the first landmark character in the list, as these cannot be scored
// softly. A null list means all characters; entries below 1 are passed over.
void nosofpolyland(const signed char* chars)
{
    if (!actlandnc) return;
    for (int c = 0; c < nc; ++c) {
        if (chars && chars[c] < 1) continue;
        if (charcodes[c].type != 16) continue;
        snprintf(junkstr, sizeof junkstr,
                 "Polytomies for landmark characters (e.g. char. %i) cannot be optimized as \"soft\"", c);
        errmsg(junkstr);
    }
}

void scorescom() { run_scores(); }

// Gives plain lengths whatever the weighting in force: implied weighting and its extended settings
// are put to 0 for the run and come back afterwards.
void lengthcom()
{
    if (!dozolf) {
        run_scores();
        return;
    }
    // Worked out before the settings below change and before optmem runs, since both would alter
    // the answer. Being declared first, it is destroyed last, so the memory is wiped with the
    // user's settings already back.
    release_opt_memory release{xdozolf_stat != 0 && !opttag};
    keep_setting<unsigned char> weighting(dozolf, 0);
    keep_setting<int> sets(xdozolf_numpacksets, 0);
    keep_setting<int> extended(xdozolf_stat, 0);
    run_scores();
}

void fitcom()
{
    if (dozolf) {
        run_scores();
        return;
    }
    notreeerror();
    // Memory built without weighting cannot serve this run; once it is wiped, the optmem call
    // inside run_scores starts afresh with dozolf on.
    wipetag(&opttag);
    keep_setting<unsigned char> weighting(dozolf, 1);
    run_scores();
}

// Prints one table per chosen tree, with the length or fit of each chosen active character, and
// lets the table printer decide which tree comes next.
void cscorescom()
{
    notreeerror();
    optmem();
    bool soft = gotc('!');
    scope_flags_rec* trees = read_trees();
    // The slash between the tree list and the character list may be left out, so the result is not
    // tested.
    gotc('/');
    scope_flags_rec* chars = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc));
    if (!read_scope(chars, 0, nc, "character", charnames))
        for (int c = 0; c < nc; ++c) chars[c] = 1;
    if (soft) nosofpolyland(chars);
    bool reals = real_table();
    int* ints = reals ? nullptr : lo_alloc<int>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    double* doubles = reals ? lo_alloc<double>(static_cast<uint32_t>(nc > 0 ? nc : 1)) : nullptr;
    for (int c = 0; c < nc; ++c) {
        // Filled once for all trees: a character that is inactive or not chosen is skipped in
        // every table and so keeps its -1.
        if (reals) doubles[c] = -1.0;
        else ints[c] = -1;
    }
    int step = 1;
    // step is what the printer returned for the last table: 0 ends the report, and a negative
    // value goes back to an earlier tree, hence the test for i below 0.
    for (int i = 0; i >= 0 && i < trees_in_mem; i += step) {
        step = 1;
        if (trees[i] < 1) continue;
        intrupt(1);
        double score = optimize_tree(gettre(i), soft);
        char title[200];
        if (dozolf)
            snprintf(title, sizeof title,
                     autowt_on() ? "Tree %i, auto-weighted score %f" : "Tree %i, total adjusted homoplasy %f", i,
                     score);
        else if (active_chars_discrete())
            snprintf(title, sizeof title, "Tree %i, total length %i", i, static_cast<int>(std::lround(score)));
        else snprintf(title, sizeof title, actlandnc ? "Tree %i, total length %.5f" : "Tree %i, total length %.3f", i, score);
        snprintf(tabletitle, sizeof tabletitle, "%s%s", title, soft ? " (soft polytomies)" : "");
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (!r.active || chars[c] < 1) continue;
            if (dozolf) {
                // A character whose minimum and maximum steps are equal cannot show homoplasy, so
                // its entry stays at -1 unless auto-weighting is on.
                if (r.minsteps != r.maxsteps || autowt_on()) doubles[c] = r.fit;
            } else if (!reals) ints[c] = r.steps;
            else doubles[c] = r.cont || r.type == 16 ? r.contlen : r.steps;
        }
        ischartable = 1;
        if (!reals) step = printable(0, nc, ints);
        else step = print_reals(nc, doubles, !dozolf && !actlandnc);
        if (!step) break;
    }
    erdil();
}

// Reports for each active character the steps, or the continuous or landmark length, beyond the
// minimum: 7 steps with a minimum of 3 give 4. Inactive characters show -1.
void chomocom()
{
    notreeerror();
    {
        // The setting ends with the braces, so dozolf has the user's value again when lengths is
        // worked out further down.
        keep_setting<unsigned char> weighting(dozolf, 1);
        optmem();
    }
    bool soft = gotc('!');
    scope_flags_rec* trees = read_trees();
    // homoplasy is counted against the minimum steps of the active taxa
    for (int i = 0; i < trees_in_mem; ++i)
        if (trees[i] > 0 && !counts_taxa_of(gettre(i)))
            errmsg("Tree", intvert(i), "holds inactive taxa: homoplasy is counted on the active taxa only");
    // Weighting does not count here, unlike in real_table, because the values come from passes run
    // with it off.
    bool reals = !active_chars_discrete();
    int* ints = reals ? nullptr : lo_alloc<int>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    double* doubles = reals ? lo_alloc<double>(static_cast<uint32_t>(nc > 0 ? nc : 1)) : nullptr;
    // Read before the loop turns dozolf off. When true, the full length is shown and no minimum is
    // taken from it.
    bool lengths = dozolf && xdozolf_numpacksets;
    int step = 1;
    for (int i = 0; i >= 0 && i < trees_in_mem; i += step) {
        step = 1;
        if (trees[i] < 1) continue;
        {
            // Weighting is off for the pass alone, so that it leaves plain steps; a soft additive
            // character then goes through additive_min instead of the threshold variables.
            keep_setting<unsigned char> weighting(dozolf, 0);
            keep_setting<int> unit_points(avoid_all_wt_factors, 1);
            optimize_tree(gettre(i), soft);
        }
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            double v;
            if (!r.active) v = -1;
            else if (lengths) v = r.cont || r.type == 16 ? r.contlen : r.steps;
            // a configuration's minimum is computed here: the sum kept in its
            // record is filled only by a minima report or implied weighting
            else if (is_configuration(c)) v = r.contlen - landmark_minimum(c, -1);
            else if (r.cont || r.type == 16) v = r.contlen - r.contmin;
            else v = r.steps - r.minsteps;
            // The whole-number table is used only without continuous characters and landmarks, so
            // v is a difference of step counts and the cast loses nothing.
            if (reals) doubles[c] = v;
            else ints[c] = static_cast<int>(v);
        }
        snprintf(tabletitle, sizeof tabletitle, "Tree %i, homoplasy", i);
        ischartable = 1;
        if (!reals) step = printable(0, nc, ints);
        else step = print_reals(nc, doubles, !actlandnc);
        if (!step) break;
    }
}
