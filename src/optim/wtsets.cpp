// Numbering of the weighting sets in force, and per-character concavities
// derived from the proportion of missing entries of each character or set.
#include "data/data.h"
#include "optim/weights.h"
#include "optim/zolf.h"
#include "parallel/parallel.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"

// True during sector recursion or in a slave analysing a sector; set numbers then stay the user's
// own instead of being packed.
static bool in_sectors() { return ss_recurse_level || slave_running_a_sector; }

static bool is_landmark(int c) { return charcodes[c].type == 16; }

// Active sets (holding an active character of non-zero weight) numbered in
// set order, those of landmark characters after all others.
void find_number_of_active_sets()
{
    xdozolf_numpacksets = 0;
    if (!xdozolf_matchsets || !xdozolf_isinset_user) return;
    // Each set maps to itself here, empty or not, and the two landmark boundaries set further down
    // keep their previous values.
    if (in_sectors()) {
        for (int s = 0; s < xdozolf_numsets; ++s) xdozolf_matchsets[s] = s;
        xdozolf_numpacksets = xdozolf_numsets;
        return;
    }
    for (int s = 0; s < xdozolf_numsets; ++s) xdozolf_matchsets[s] = -1;
    // Sets must not mix landmark and other characters, or the second pass would overwrite the
    // number given by the first. With set 0 ordinary, 1 inactive, 2 landmark and 3 ordinary, the
    // map becomes 0, -1, 2, 1.
    for (int pass = 0; pass < 2; ++pass) {
        for (int s = 0; s < xdozolf_numsets; ++s) {
            bool active = false;
            for (int c = 0; c < nc && !active; ++c)
                active = xdozolf_isinset_user[c] == s && charcodes[c].active && charcodes[c].weight &&
                         is_landmark(c) == (pass == 1);
            if (active) xdozolf_matchsets[s] = xdozolf_numpacksets++;
        }
        if (pass == 0) xdozolf_non_landsets = xdozolf_numpacksets;
    }
    // This is the end of the landmark range, not a count of landmark sets: they occupy the numbers
    // from xdozolf_non_landsets up to, but not including, this one.
    xdozolf_num_landsets = xdozolf_numpacksets;
}

static bool missing_cell(int t, int c)
{
    const charcode_rec& r = charcodes[c];
    uint32_t cell = cellof(t, c);
    if (r.cont) return cont_missing(cell);
    return cell == MISSING;
}

// k from the observed share p of the entries: K times p (not below
// 1/multik_maxprop), or the concavity matching the base curve stretched by
// 1/p.
static double k_of(double obs, double total)
{
    // With 60 of 100 cells observed and f = 0.5, p = 60 / (60 + 20) = 0.75. Without any cells p is
    // 1, and with none observed the floor takes over.
    double f = multik_missfactor;
    double p = obs + f * (total - obs) > 0 ? obs / (obs + f * (total - obs)) : 1;
    double floor = 1 / multik_maxprop;
    if (p < floor) p = floor;
    return multik_equalize ? equalizer_for_kas(konk, 1 / p) : konk * p;
}

void calculate_all_kas()
{
    if (multik_missfactor == 0 || !multik_userk) return;
    if (!opttag && !schtag && xdozolf_isinset_true && xdozolf_isinset_user) {
        find_number_of_active_sets();
        for (int c = 0; c < nc; ++c) {
            int u = xdozolf_isinset_user[c];
            xdozolf_isinset_true[c] = charcodes[c].active && u >= 0 && xdozolf_matchsets
                                          ? (in_sectors() ? u : xdozolf_matchsets[u])
                                          : -1;
        }
    }
    int active_taxa = 0;
    for (int t = 0; t < nt; ++t) active_taxa += taxact[t] != 0;
    int nsets = xdozolf_numsets;
    // score and check_score are borrowed as sums of observed and total cells, so earlier scores
    // are lost.
    for (int s = 0; s < nsets && xdozolf_setlist; ++s) xdozolf_setlist[s].score = xdozolf_setlist[s].check_score = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        bool fixed = xdozolf_fixwt_user && xdozolf_fixwt_user[c];
        if (!r.active || fixed) {
            multik_userk[c] = -1;
            continue;
        }
        double obs = 0, total = active_taxa;
        for (int t = 0; t < nt; ++t)
            if (taxact[t] && !missing_cell(t, c)) ++obs;
        int u = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
        // A character outside all sets gets a concavity from its own cells; set members only add
        // to their set's pooled sums.
        if (u < 0 || !xdozolf_setlist) {
            multik_userk[c] = k_of(obs, total);
            continue;
        }
        xdozolf_setlist[u].score += obs;
        xdozolf_setlist[u].check_score += total;
    }
    if (!xdozolf_setlist) return;
    for (int s = 0; s < nsets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        double k = k_of(set.score, set.check_score);
        set.k = k;
        // Equals (k + 1) / (konk + 1), which makes a first step cost the same under k as under
        // konk: for konk 3 and k 1 it is 0.5.
        set.eqfact = (1 / (konk + 1)) / (1 / (k + 1));
        for (int c = 0; c < nc; ++c)
            if (xdozolf_isinset_user[c] == s && charcodes[c].active &&
                !(xdozolf_fixwt_user && xdozolf_fixwt_user[c]))
                multik_userk[c] = k;
    }
}
