// Packing of landmark data for optimization: one record per landmark point
// (its observed positions, frame, candidate distances, factor, weight and,
// under implied weighting, its minimum) in landlist, and the serial work area
// of the passes, all under the optimization memory's tag; also the landmark
// random generator.
#include "data/data.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "landmarks/landthreads.h"
#include "landmarks/schland.h"
#include "search/pack/pack_state.h"
#include "optim/optim_state.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "shell/util.h"
#include <cmath>
#include <ctime>
#include <vector>

namespace {

// pack_point starts the frame inside out (lows at 1e8, highs at -1e8), so a frame still in that
// state means no counted taxon had the point. Looking at x is enough, because a point widens the
// three axes together.
bool observed_frame(const landpoint_rec& r) { return !(r.xmax < -1e7 && r.xmin > 1e7); }

// Keeps the two lowest and two highest values of one axis. The two halves are independent because
// the first value must become both the high and the low. A repeated extreme takes the second place
// too: after 0, 0, 10 the lows are 0 and 0.
void widen(double v, double& lo, double& lo2, double& hi, double& hi2)
{
    if (v > hi) {
        hi2 = hi;
        hi = v;
    } else if (v > hi2) {
        hi2 = v;
    }
    if (v < lo) {
        lo2 = lo;
        lo = v;
    } else if (v < lo2) {
        lo2 = v;
    }
}

// Fills one record from the points of a configuration (one cell per taxon):
// taxon t's point goes to slot place(t) of the record's slots positions (none
// when negative); the terminal candidates are the nt taxa in data numbering
// (terms, or the positions themselves when null); the frame and the largest
// distance take the taxa for which counts() holds.
template <class P, class C>
void pack_point(landpoint_rec& r, const land_config_rec* const* cells, int j, int k, int slots, land_xyz* terms,
                P place, C counts)
{
    r = landpoint_rec{};
    r.minimum = -1.0;   // computed under implied weighting (land_minima)
    // The start values lie beyond the 1e7 limits tested in observed_frame, and inside out, so that
    // the first point replaces both ends of each axis.
    r.xmin = r.ymin = r.zmin = r.xmin2 = r.ymin2 = r.zmin2 = 1e8;
    r.xmax = r.ymax = r.zmax = r.xmax2 = r.ymax2 = r.zmax2 = -1e8;
    r.coords = land_array<land_xyz>(static_cast<uint64_t>(slots));
    for (int v = 0; v < slots; ++v) r.coords[v] = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
    // Without an array of its own, the candidate list is the head of coords. terms[t] and
    // coords[t] are then one cell, which fits only callers whose place(t) is t. A search packs its
    // taxa in another order and passes separate terms.
    if (!terms) terms = r.coords;
    else
        for (int t = 0; t < nt; ++t) terms[t] = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
    r.termpoints = terms;
    r.dims = landims[j];
    r.landchar = j;
    r.pointnum = k;
    for (int t = 0; t < nt; ++t) {
        const land_config_rec& cell = *cells[t];
        if (!cell.points) continue;
        land_xyz p = cell.points[k];
        // Zeroing z gives a 2D point a frame of no depth. It also touches a missing point, so the
        // next line puts the missing mark back in all three coordinates.
        if (r.dims == 2) p.z = 0.0;
        if (land_missing(p)) p = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
        terms[t] = p;
        int s = place(t);
        if (s >= 0) r.coords[s] = p;
        // The position is stored before this test: a taxon that does not count keeps its point in
        // terms, but it shapes neither the frame nor maxdist.
        if (!counts(t) || land_missing(p)) continue;
        widen(p.x, r.xmin, r.xmin2, r.xmax, r.xmax2);
        widen(p.y, r.ymin, r.ymin2, r.ymax, r.ymax2);
        widen(p.z, r.zmin, r.zmin2, r.zmax, r.zmax2);
    }
    // With nothing observed there is no frame to shrink or lay a grid on. fill_matrices makes the
    // same test and gives such a record no matrix.
    if (!observed_frame(r)) return;
    // Each end moves halfway to the second most extreme value, so one outlying point stretches the
    // grid less. With x values 0, 4, 6, 10 the frame becomes 2 to 8. The test on the second values
    // needs at least four points to succeed: with 5, 8, 20 both are 8 and the axis is left alone.
    if (shrink_frame) {
        if (r.xmin2 < r.xmax2) {
            r.xmin = (r.xmin + r.xmin2) / 2;
            r.xmax = (r.xmax + r.xmax2) / 2;
        }
        if (r.ymin2 < r.ymax2) {
            r.ymin = (r.ymin + r.ymin2) / 2;
            r.ymax = (r.ymax + r.ymax2) / 2;
        }
        if (r.zmin2 < r.zmax2) {
            r.zmin = (r.zmin + r.zmin2) / 2;
            r.zmax = (r.zmax + r.zmax2) / 2;
        }
    }
    // maxdist is the largest distance between two counted taxa, taken from the points themselves
    // and not from the shrunken frame. Fewer than two observed points, or points that all
    // coincide, do not raise it, and set_factors then gives the point a default factor of 0.
    for (int a = 0; a < nt; ++a) {
        if (!counts(a) || land_missing(terms[a])) continue;
        for (int b = a + 1; b < nt; ++b) {
            if (!counts(b) || land_missing(terms[b])) continue;
            double d = land_distance(terms[a], terms[b], r.dims);
            if (d > r.maxdist) r.maxdist = d;
        }
    }
    // Grid cells only, without the terminal candidates: with landcells at 10 that is 100 cells in
    // 2D and 1000 in 3D.
    int L = landcells;
    r.numcells = use_terms_only ? 0 : L * L * (r.dims == 3 ? L : 1);
}

// The candidate distances of every record, unless they are computed per point.
void fill_matrices(int first, int count, land_work& w)
{
    for (int i = first; i < first + count; ++i) {
        landpoint_rec& r = landlist[i];
        // Must agree with the memory decision taken before: in low-memory mode no matrix is made
        // here, and the work area holds one shared buffer, gtcosts, instead.
        if (use_low_mem_opt || !observed_frame(r)) continue;
        int n = land_candidate_count(r);
        r.celldist = land_array<double>(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
        // The spacing belongs to the record's own frame and is handed over through the work area,
        // so it has to be set anew before each fill. Whatever w held before is overwritten.
        w.xshif = (r.xmax - r.xmin) / divcells;
        w.yshif = (r.ymax - r.ymin) / divcells;
        w.zshif = (r.zmax - r.zmin) / divcells;
        fill_candidate_distances(r, w, r.celldist);
    }
}

// The memory rule: every candidate matrix would take (n^2 + n) doubles per
// point besides the node positions; with less free arena than that and a
// quarter more, the matrices are computed per point while optimizing.
bool memory_test(int first_land, int end_land, int slots)
{
    // False here means that nothing changed, not that memory suffices; callers warn only when this
    // call itself made the switch.
    if (use_low_mem_opt) return false;
    // 24 bytes for each node position. The sums are kept in 64 bits because matrices grow with the
    // square of the candidates. totpoints must be set before the call.
    uint64_t need = static_cast<uint64_t>(slots) * static_cast<uint64_t>(totpoints) * 24;
    for (int j = first_land; j < end_land; ++j) {
        uint64_t L = static_cast<uint64_t>(landcells);
        // For example, 10 cells a side in 2D plus 20 terminal candidates give n = 120, and (14400
        // + 120) * 8 = 116160 bytes for each point of the configuration.
        uint64_t n = L * L * (landims[j] == 3 ? L : 1) + static_cast<uint64_t>(nt) * (add_termpoints ? 1 : 0);
        need += (n * n + n) * 8 * static_cast<uint64_t>(gnumrecs[j]);
        // Tested after each configuration, so the loop stops at the first one that does not fit. A
        // need of 8 MB asks for 10 MB free. The switch is a side effect on the global setting,
        // which work_area and fill_matrices read next.
        if (vailram() < need + need / 4) {
            use_low_mem_opt = 1;
            return true;
        }
    }
    return false;
}

// Call it after the low-memory decision, since only then is it known whether gtcosts is needed.
// That buffer is sized for the largest candidate count, G by G, so one serves every point in turn.
// The optimizer draws from landrandseed through a pointer, so reseeding that variable reaches it
// without packing again.
void work_area(bool any3d)
{
    int G = land_candidates_reserved(nt, any3d);
    land_work_alloc(serial_land_work, nt, G);
    serial_land_work.seed = &landrandseed;
    if (use_low_mem_opt)
        serial_land_work.gtcosts = land_array<double>(static_cast<uint64_t>(G) * static_cast<uint64_t>(G));
}

// Factors: by default one factor per configuration, 1 over the summed ranges
// of its points, so that its contribution does not depend on its size; with
// "inscale" each point scaled by its own range. A user factor of 0 or more
// wins.
void set_factors(int j, landpoint_rec* recs, const double* userfactors)
{
    int n = gnumrecs[j];
    // Points without extent are left out of the count c. Largest distances of 2, 8 and 0 give c =
    // 2 and factors 1/4, 1/16 and 0, so a length equal to the point's own range contributes 1/2 in
    // either case. If no point has extent, all factors are 0 and the user factors are not
    // consulted.
    if (rescale_big) {
        int c = 0;
        for (int k = 0; k < n; ++k) c += recs[k].maxdist != 0.0;
        for (int k = 0; k < n; ++k) {
            landpoint_rec& r = recs[k];
            if (!c) r.factor = 0.0;
            else if (userfactors && userfactors[k] >= 0) r.factor = userfactors[k];
            else r.factor = r.maxdist > 0 ? 1.0 / (r.maxdist * c) : 0.0;
        }
        return;
    }
    // One common divisor keeps the points' relative sizes: ranges of 2 and 8 both get 0.1. A point
    // with a user factor still adds its range to S. The division is reached only when this point's
    // maxdist is positive, so S cannot be 0 there.
    double S = 0;
    for (int k = 0; k < n; ++k) S += recs[k].maxdist;
    for (int k = 0; k < n; ++k) {
        landpoint_rec& r = recs[k];
        if (userfactors && userfactors[k] >= 0) r.factor = userfactors[k];
        else r.factor = r.maxdist > 0 ? 1.0 / S : 0.0;
    }
}

} // namespace

// -2 and -3 in landusermins are marks for outdated minima, not values. Callers check them before
// their own test for a value of 0 or more, which would otherwise take the mark for "none given"
// and compute a minimum without telling the user.
void must_re_search_lands_error(int i)
{
    if (landusermins[i] == -2.0)
        errmsg("Sorry, under implied weighs, activating/deactivating taxa\nrequires re-calculation of minima.  "
               "Calculate again, \nwith \"lmark usmin =!\"");
    if (landusermins[i] == -3.0)
        errmsg("Sorry, under implied weighs, rescaling requires re-calculation of minima.\nCalculate again, with "
               "\"lmark usmin =!\"");
}

// Packs every configuration for work on single trees, with taxa and nodes in data numbering. The
// steps depend on each other: totpoints and the record array come before the memory test, the test
// before the work area, and the records before factors, weights and minima.
void landpack()
{
    if (!landnc || !land_matrix) return;
    // Only a yes or no here; sch_landpack stores a count in the same variable.
    actlandnc = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active && goestoland[c] >= 0) actlandnc = 1;
    // Without grid cells the terminal points are the only candidates, so they must be switched on
    // before anything is sized.
    if (use_terms_only) add_termpoints = 1;
    totpoints = totlands;
    landlist = zlo_alloc<landpoint_rec>(static_cast<uint32_t>(totpoints > 0 ? totpoints : 1));
    bool any3d = false;
    for (int j = 0; j < landnc; ++j) any3d = any3d || landims[j] == 3;
    if (memory_test(0, landnc, nodz)) warnem("Landmark optimization will use low-mem algorithms");
    work_area(any3d);
    int done = 0;
    std::vector<const land_config_rec*> cells(static_cast<size_t>(nt));
    for (int j = 0; j < landnc; ++j) {
        for (int t = 0; t < nt; ++t) cells[static_cast<size_t>(t)] = &land_matrix[t][j];
        for (int k = 0; k < gnumrecs[j]; ++k) {
            dildit(done++, totpoints, "Preparing data");
            // Slots equal taxon numbers, so the terminal candidates can share coords. Inactive
            // taxa are stored but do not count for the frame or the range.
            pack_point(landlist[landstartpoint[j] + k], cells.data(), j, k, nodz, nullptr, [](int t) { return t; },
                       [](int t) { return taxact[t] != 0; });
        }
        fill_matrices(landstartpoint[j], gnumrecs[j], serial_land_work);
    }
    erdil();
    for (int j = 0; j < landnc; ++j) set_factors(j, landlist + landstartpoint[j], landuserfactors + landstartpoint[j]);
    for (int c = 0; c < nc; ++c) {
        int j = goestoland[c];
        if (j < 0) continue;
        // points is a double so that the division below keeps its fraction: character weight 3,
        // user weight 2 and 4 points give 1.5 each. Dividing by the number of points keeps a
        // configuration's total weight from growing with it. A negative user weight stands for
        // none and counts as 1.
        double cw = charcodes[c].weight, points = gnumrecs[j];
        for (int k = 0; k < gnumrecs[j]; ++k) {
            landpoint_rec& r = landlist[landstartpoint[j] + k];
            r.matchar = c;
            double w = landuserwts[landstartpoint[j] + k];
            r.userwt = w >= 0 ? w : 1.0;
            r.weight = (w >= 0 ? w : 1.0) * cw / points;
        }
    }
    if (dozolf) land_minima_of_all();
}

// Does nothing when every point already has a minimum, so it can be called repeatedly. If even one
// is missing, all are set again, because contmin is summed from 0 and must cover each point once.
void land_minima(int c)
{
    int j = goestoland[c];
    if (j < 0 || !landlist) return;
    bool ready = true;
    for (int k = 0; k < gnumrecs[j]; ++k) ready = ready && landlist[landstartpoint[j] + k].minimum >= 0;
    if (ready) return;
    charcodes[c].contmin = 0.0;
    for (int k = 0; k < gnumrecs[j]; ++k) {
        int i = landstartpoint[j] + k;
        must_re_search_lands_error(i);
        landpoint_rec& r = landlist[i];
        r.minimum = landusermins[i] >= 0 ? landusermins[i] : size_largest_triplet(r);
        charcodes[c].contmin += r.minimum;
    }
}

void land_minima_of_all()
{
    bool show = nt >= 16;
    for (int c = 0; c < nc; ++c) {
        if (goestoland[c] < 0) continue;
        if (show) dildit(c, nc, "Checking min/max");
        land_minima(c);
    }
    if (show) erdil();
}

// Packs configuration j alone, with coordinates from copy instead of the matrix. landlist and
// totpoints are replaced, and its records start at 0, while user weights are still found at
// landstartpoint[j] + k.
void loc_landpack(int j, const land_config_rec* copy)
{
    totpoints = gnumrecs[j];
    landlist = zlo_alloc<landpoint_rec>(static_cast<uint32_t>(totpoints > 0 ? totpoints : 1));
    // The test below may switch to low memory for this configuration; work_area and fill_matrices
    // must both see that choice, so the old setting returns only after them.
    bool saved_low = use_low_mem_opt;
    if (!use_low_mem_opt) {
        uint64_t L = static_cast<uint64_t>(landcells);
        uint64_t n = L * L * (landims[j] == 3 ? L : 1) + static_cast<uint64_t>(nt) * (add_termpoints ? 1 : 0);
        uint64_t need = static_cast<uint64_t>(nodz) * static_cast<uint64_t>(totpoints) * 24 +
                        (n * n + n) * 8 * static_cast<uint64_t>(totpoints);
        if (vailram() < need + need / 4) use_low_mem_opt = 1;
    }
    work_area(landims[j] == 3);
    // A taxon with no points in the matrix gets a cell of missing points, whatever copy holds for
    // it. These cells point into none, which therefore has to live until the packing loop is done.
    std::vector<land_config_rec> missing(static_cast<size_t>(nt));
    std::vector<land_xyz> none(static_cast<size_t>(gnumrecs[j]), {LAND_MISSING, LAND_MISSING, LAND_MISSING});
    std::vector<const land_config_rec*> cells(static_cast<size_t>(nt));
    for (int t = 0; t < nt; ++t) {
        missing[static_cast<size_t>(t)] = {none.data(), gnumrecs[j]};
        cells[static_cast<size_t>(t)] = land_matrix[t][j].numpoints ? &copy[t] : &missing[static_cast<size_t>(t)];
    }
    for (int k = 0; k < totpoints; ++k) {
        landpoint_rec& r = landlist[k];
        // All taxa count here, active or not, unlike in landpack.
        pack_point(r, cells.data(), j, k, nodz, nullptr, [](int t) { return t; }, [](int) { return true; });
        // A plain factor of 1 takes the place of set_factors, so neither the ranges nor the user
        // factors scale these points.
        r.factor = 1.0;
        r.matchar = j;
        double u = landuserwts[landstartpoint[j] + k];
        r.userwt = u >= 0 ? u : 1.0;
    }
    fill_matrices(0, totpoints, serial_land_work);
    use_low_mem_opt = saved_low;
}

// --- packing for searches ---------------------------------------------------------------------

namespace {

// The counting loop and the packing loop of sch_landpack both rely on this test. They must choose
// the same characters, since the arrays are sized by the first and filled by the second.
bool takes_part(int c) { return charcodes[c].active && charcodes[c].weight != 0 && goestoland[c] >= 0; }

// One optimizer per thread (one for serial work), each with its own seed.
void search_work_areas(bool any3d)
{
    // Zero threads means serial work, which still needs one area. Candidates are counted from nt,
    // as terminal candidates keep data numbering, but the node rows follow ntax, the taxa in the
    // search.
    int n = threads_to_use > 0 ? threads_to_use : 1;
    int G = land_candidates_reserved(nt, any3d);
    sch_works = zlo_alloc<land_work>(static_cast<uint32_t>(n));
    sch_seeds = zlo_alloc<uint32_t>(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
        land_work& w = sch_works[k];
        w = land_work{};
        land_work_alloc(w, ntax, G);
        w.seed = &sch_seeds[k];
        if (use_low_mem_opt) w.gtcosts = land_array<double>(static_cast<uint64_t>(G) * static_cast<uint64_t>(G));
    }
}

} // namespace

// Packs only the characters that take part, one after another, for trees in search numbering.
// Records are therefore found through schfirstrec, while the user's weights, factors and minima
// stay at landstartpoint. The thread count must be settled before the work areas are made.
void sch_landpack()
{
    if (!landnc || !land_matrix) errmsg("No landmark configurations held for the landmark characters");
    if (use_terms_only) add_termpoints = 1;
    int active = 0, points = 0;
    bool any3d = false;
    for (int c = 0; c < nc; ++c) {
        if (!takes_part(c)) continue;
        int j = goestoland[c];
        ++active;
        points += gnumrecs[j];
        any3d = any3d || landims[j] == 3;
    }
    actlandnc = active;
    totpoints = points;
    set_threads_to_use();
    if (threads_to_use && use_terms_only) errmsg("Multithreading can't be used with terminal points only");
    if (threads_to_use && landsanklookahead) errmsg("Multithreading can't be used with \"lookahead\"");
    // memory_test stands before the warning flag because it also makes the switch: with the flag
    // first, a second search would skip the test and keep trying to build full matrices.
    if (!use_low_mem_opt && memory_test(0, landnc, hinod) && !sch_warnd_low_mem) {
        warnem("Landmark optimization will use low-mem algorithms");
        sch_warnd_low_mem = 1;
    }
    landlist = zlo_alloc<landpoint_rec>(static_cast<uint32_t>(points > 0 ? points : 1));
    land_contrib = zlo_alloc<double>(static_cast<uint32_t>(points > 0 ? points : 1));
    land_oldmin = zlo_alloc<double>(static_cast<uint32_t>(points > 0 ? points : 1));
    int n = active > 0 ? active : 1;
    landischar = zlo_alloc<int>(static_cast<uint32_t>(n));
    schgnumrecs = zlo_alloc<int>(static_cast<uint32_t>(n));
    schfirstrec = zlo_alloc<int>(static_cast<uint32_t>(n));
    homoindwhole = zlo_alloc<double>(static_cast<uint32_t>(n));
    homoinddiv = zlo_alloc<double>(static_cast<uint32_t>(n));
    homoindnew = zlo_alloc<double>(static_cast<uint32_t>(n));
    land_anc = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    land_lef = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    land_sis = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    land_nodlist = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    land_order = zlo_alloc<short>(static_cast<uint32_t>(ntax > 0 ? ntax : 1));
    // Walks the taxa in data order and writes their search numbers. If gotopack is 0, -1, 2, 1 and
    // ntax is 3, the order is 0, 2, 1. This is the list land_tree.order describes.
    for (int t = 0, k = 0; t < nt; ++t)
        if (gotopack[t] >= 0 && gotopack[t] < ntax) land_order[k++] = gotopack[t];
    land_cand = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    land_path = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    land_xxpt = land_array<land_xyz>(static_cast<uint64_t>(hinod + 1));
    // support marks: the full evaluation's slot and one per destination record
    landsup_words = (hinod + 2) / 32 + 1;
    // One bit row per slot, hinod + 1 rows: with hinod at 30 a row takes 32 / 32 + 1 = 2 words, 62
    // in total.
    landsup_reservoir = zlo_alloc<uint32_t>(static_cast<uint32_t>(landsup_words * (hinod + 1)));
    landsup_keys = zlo_alloc<uint64_t>(static_cast<uint32_t>(32 * landsup_words));
    int landsets = xdozolf_num_landsets - xdozolf_non_landsets;
    land_set_lowered = zlo_alloc<double>(static_cast<uint32_t>(landsets > 0 ? landsets : 1));
    search_work_areas(any3d);
    bool warned = false;
    std::vector<const land_config_rec*> cells(static_cast<size_t>(nt));
    int i = 0, a = 0;
    for (int c = 0; c < nc; ++c) {
        if (!takes_part(c)) continue;
        int j = goestoland[c];
        // Clears the user's setting itself, not a copy for this search. The warning is given once,
        // however many characters are affected.
        if (threads_to_use && usambchoice[c]) {
            // tie-breaking by axes is a serial refinement of the up pass
            usambchoice[c] = 0;
            if (!warned)
                warnem("Multithread landmark searches are not\ncompatible with lmark \"ambig\" option. \"Ambig\"\noption will "
                       "be turned off for all characters");
            warned = true;
        }
        landischar[a] = c;
        schgnumrecs[a] = gnumrecs[j];
        schfirstrec[a] = i;
        for (int t = 0; t < nt; ++t) cells[static_cast<size_t>(t)] = &land_matrix[t][j];
        for (int k = 0; k < gnumrecs[j]; ++k, ++i) {
            dildit(i, points, "Preparing data");
            landpoint_rec& r = landlist[i];
            // coords is in search numbering here, so the candidates need their own array to stay
            // in data numbering. Taxa outside the search get slot -1: they keep an entry in terms
            // but no node position, and do not count for frame or range.
            land_xyz* terms = land_array<land_xyz>(static_cast<uint64_t>(nt));
            pack_point(r, cells.data(), j, k, hinod, terms,
                       [](int t) {
                           int s = gotopack[t];
                           return s >= 0 && s < ntax ? s : -1;
                       },
                       [](int t) { return gotopack[t] >= 0 && gotopack[t] < ntax; });
            r.searchcoords = land_array<land_xyz>(static_cast<uint64_t>(hinod));
            r.savedcoords = land_array<land_xyz>(static_cast<uint64_t>(hinod));
            // Both copies start from the observed terminals, with the internal nodes still
            // missing.
            for (int v = 0; v < hinod; ++v) r.searchcoords[v] = r.savedcoords[v] = r.coords[v];
            // A point without extent needs no grid. This has to come before fill_matrices, which
            // sizes its matrix by the record's candidate count.
            if (r.maxdist == 0.0) r.numcells = 0;
        }
        // The first work area only lends its spacing fields here; no worker has been started yet.
        fill_matrices(schfirstrec[a], gnumrecs[j], sch_works[0]);
        set_factors(j, landlist + schfirstrec[a], landuserfactors + landstartpoint[j]);
        double cw = charcodes[c].weight;
        for (int k = 0; k < gnumrecs[j]; ++k) {
            landpoint_rec& r = landlist[schfirstrec[a] + k];
            r.matchar = c;
            double u = landuserwts[landstartpoint[j] + k];
            // A user weight of 0 switches the point off. It must follow set_factors, which would
            // otherwise overwrite the zero factor; the point's range has still been counted in the
            // divisor of the others.
            if (u == 0.0) r.userwt = r.factor = r.weight = 0.0;
            else if (u < 0) {
                r.userwt = 1.0;
                r.weight = static_cast<double>(static_cast<int>(cw) / gnumrecs[j]);
            } else {
                r.userwt = u;
                r.weight = u * cw / gnumrecs[j];
            }
        }
        ++a;
    }
    erdil();
    if (dozolf) {
        bool show = ntax > 15;
        for (a = 0; a < actlandnc; ++a) {
            int c = landischar[a], j = goestoland[c];
            if (show) dildit(a, actlandnc, "Checking min/max");
            charcodes[c].contmin = 0.0;
            for (int k = 0; k < gnumrecs[j]; ++k) {
                must_re_search_lands_error(landstartpoint[j] + k);
                landpoint_rec& r = landlist[schfirstrec[a] + k];
                double m = landusermins[landstartpoint[j] + k];
                r.minimum = m >= 0 ? m : size_largest_triplet(r);
                // Points switched off by a zero weight get a minimum of their own but add nothing
                // to the character's.
                if (r.userwt > 0) charcodes[c].contmin += r.minimum;
            }
        }
        if (show) erdil();
    }
    // the equalizing factors of per-character concavities, in the search memory
    if (dozolf && xdozolf_stat && multik_is_on) {
        multik_eqfact = lo_alloc<double>(static_cast<uint32_t>(nc));
        for (int c = 0; c < nc; ++c) multik_eqfact[c] = eqfact_of(multik_userk ? multik_userk[c] : -1.0);
    }
    // a search started with seed 0 draws its seed once, here
    if (base_landrandseed) sch_pass_seed = static_cast<uint32_t>(base_landrandseed);
    else {
        riduda_seed = static_cast<uint32_t>(time(nullptr));
        sch_pass_seed = static_cast<uint32_t>(riduda_rand());
    }
    // Threads come last, when records, work areas and the pass seed are all in place.
    if (!jaking) launch_threads_only();
    else start_land_pool(threads_to_use);
}

// --- the landmark random generator -------------------------------------------------------------

void landrandinit(int t)
{
    (void)t;
    // A nonzero base seed makes runs repeatable; with 0 the clock seeds one generator, and its
    // first draw becomes the landmark seed.
    if (base_landrandseed) {
        landrandseed = static_cast<uint32_t>(base_landrandseed);
        return;
    }
    riduda_seed = static_cast<uint32_t>(time(nullptr));
    landrandseed = static_cast<uint32_t>(riduda_rand());
}
