// Packing of landmark data for optimization: one record per landmark point
// (its observed positions, frame, candidate distances, factor, weight and,
// under implied weighting, its minimum) in landlist, and the serial work area
// of the passes, all under the optimization memory's tag; also the landmark
// random generator.
#include "data/data.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "optim/optim_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "shell/util.h"
#include <cmath>
#include <ctime>
#include <vector>

#define LANDPACK_FILE_STATE(X, A) \
    X(state, int, warned_low_mem, 0)                         /* the low-memory warning was given for this packing */
VUK_FILE_STATE(LANDPACK_FILE_STATE)

namespace {

bool observed_frame(const landpoint_rec& r) { return !(r.xmax < -1e7 && r.xmin > 1e7); }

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

// Fills one record from the points of a configuration (one cell per taxon);
// the frame and the largest distance take the taxa for which counts() holds.
template <class C>
void pack_point(landpoint_rec& r, const land_config_rec* const* cells, int j, int k, C counts)
{
    r = landpoint_rec{};
    r.minimum = -1.0;   // computed under implied weighting (land_minima)
    r.xmin = r.ymin = r.zmin = r.xmin2 = r.ymin2 = r.zmin2 = 1e8;
    r.xmax = r.ymax = r.zmax = r.xmax2 = r.ymax2 = r.zmax2 = -1e8;
    r.coords = land_array<land_xyz>(static_cast<uint64_t>(nodz));
    for (int v = 0; v < nodz; ++v) r.coords[v] = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
    r.termpoints = r.coords;
    r.dims = landims[j];
    r.landchar = j;
    r.pointnum = k;
    for (int t = 0; t < nt; ++t) {
        const land_config_rec& cell = *cells[t];
        if (!cell.points) continue;
        land_xyz p = cell.points[k];
        if (r.dims == 2) p.z = 0.0;
        if (land_missing(p)) p = {LAND_MISSING, LAND_MISSING, LAND_MISSING};
        r.coords[t] = p;
        if (!counts(t) || land_missing(p)) continue;
        widen(p.x, r.xmin, r.xmin2, r.xmax, r.xmax2);
        widen(p.y, r.ymin, r.ymin2, r.ymax, r.ymax2);
        widen(p.z, r.zmin, r.zmin2, r.zmax, r.zmax2);
    }
    if (!observed_frame(r)) return;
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
    for (int a = 0; a < nt; ++a) {
        if (!counts(a) || land_missing(r.coords[a])) continue;
        for (int b = a + 1; b < nt; ++b) {
            if (!counts(b) || land_missing(r.coords[b])) continue;
            double d = land_distance(r.coords[a], r.coords[b], r.dims);
            if (d > r.maxdist) r.maxdist = d;
        }
    }
    int L = landcells;
    r.numcells = use_terms_only ? 0 : L * L * (r.dims == 3 ? L : 1);
}

// The candidate distances of every record, unless they are computed per point.
void fill_matrices(int first, int count)
{
    land_work& w = serial_land_work;
    for (int i = first; i < first + count; ++i) {
        landpoint_rec& r = landlist[i];
        if (use_low_mem_opt || !observed_frame(r)) continue;
        int n = land_candidate_count(r);
        r.celldist = land_array<double>(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
        w.xshif = (r.xmax - r.xmin) / divcells;
        w.yshif = (r.ymax - r.ymin) / divcells;
        w.zshif = (r.zmax - r.zmin) / divcells;
        fill_candidate_distances(r, w, r.celldist);
    }
}

// The memory rule: every candidate matrix would take (n^2 + n) doubles per
// point besides the node positions; with less free arena than that and a
// quarter more, the matrices are computed per point while optimizing.
void memory_test(int first_land, int end_land)
{
    if (use_low_mem_opt) return;
    uint64_t need = static_cast<uint64_t>(nodz) * static_cast<uint64_t>(totpoints) * 24;
    for (int j = first_land; j < end_land; ++j) {
        uint64_t L = static_cast<uint64_t>(landcells);
        uint64_t n = L * L * (landims[j] == 3 ? L : 1) + static_cast<uint64_t>(nt) * (add_termpoints ? 1 : 0);
        need += (n * n + n) * 8 * static_cast<uint64_t>(gnumrecs[j]);
        if (vailram() < need + need / 4) {
            if (!warned_low_mem) warnem("Landmark optimization will use low-mem algorithms");
            warned_low_mem = 1;
            use_low_mem_opt = 1;
            return;
        }
    }
}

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
    double S = 0;
    for (int k = 0; k < n; ++k) S += recs[k].maxdist;
    for (int k = 0; k < n; ++k) {
        landpoint_rec& r = recs[k];
        if (userfactors && userfactors[k] >= 0) r.factor = userfactors[k];
        else r.factor = r.maxdist > 0 ? 1.0 / S : 0.0;
    }
}

} // namespace

void must_re_search_lands_error(int i)
{
    if (landusermins[i] == -2.0)
        errmsg("Sorry, under implied weighs, activating/deactivating taxa\nrequires re-calculation of minima.  "
               "Calculate again, \nwith \"lmark usmin =!\"");
    if (landusermins[i] == -3.0)
        errmsg("Sorry, under implied weighs, rescaling requires re-calculation of minima.\nCalculate again, with "
               "\"lmark usmin =!\"");
}

void landpack()
{
    if (!landnc || !land_matrix) return;
    actlandnc = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active && goestoland[c] >= 0) actlandnc = 1;
    if (use_terms_only) add_termpoints = 1;
    totpoints = totlands;
    landlist = zlo_alloc<landpoint_rec>(static_cast<uint32_t>(totpoints > 0 ? totpoints : 1));
    bool any3d = false;
    for (int j = 0; j < landnc; ++j) any3d = any3d || landims[j] == 3;
    warned_low_mem = 0;
    memory_test(0, landnc);
    work_area(any3d);
    int done = 0;
    std::vector<const land_config_rec*> cells(static_cast<size_t>(nt));
    for (int j = 0; j < landnc; ++j) {
        for (int t = 0; t < nt; ++t) cells[static_cast<size_t>(t)] = &land_matrix[t][j];
        for (int k = 0; k < gnumrecs[j]; ++k) {
            dildit(done++, totpoints, "Preparing data");
            pack_point(landlist[landstartpoint[j] + k], cells.data(), j, k, [](int t) { return taxact[t] != 0; });
        }
        fill_matrices(landstartpoint[j], gnumrecs[j]);
    }
    erdil();
    for (int j = 0; j < landnc; ++j) set_factors(j, landlist + landstartpoint[j], landuserfactors + landstartpoint[j]);
    for (int c = 0; c < nc; ++c) {
        int j = goestoland[c];
        if (j < 0) continue;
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

void loc_landpack(int j, const land_config_rec* copy)
{
    totpoints = gnumrecs[j];
    landlist = zlo_alloc<landpoint_rec>(static_cast<uint32_t>(totpoints > 0 ? totpoints : 1));
    bool saved_low = use_low_mem_opt;
    if (!use_low_mem_opt) {
        uint64_t L = static_cast<uint64_t>(landcells);
        uint64_t n = L * L * (landims[j] == 3 ? L : 1) + static_cast<uint64_t>(nt) * (add_termpoints ? 1 : 0);
        uint64_t need = static_cast<uint64_t>(nodz) * static_cast<uint64_t>(totpoints) * 24 +
                        (n * n + n) * 8 * static_cast<uint64_t>(totpoints);
        if (vailram() < need + need / 4) use_low_mem_opt = 1;
    }
    work_area(landims[j] == 3);
    std::vector<land_config_rec> missing(static_cast<size_t>(nt));
    std::vector<land_xyz> none(static_cast<size_t>(gnumrecs[j]), {LAND_MISSING, LAND_MISSING, LAND_MISSING});
    std::vector<const land_config_rec*> cells(static_cast<size_t>(nt));
    for (int t = 0; t < nt; ++t) {
        missing[static_cast<size_t>(t)] = {none.data(), gnumrecs[j]};
        cells[static_cast<size_t>(t)] = land_matrix[t][j].numpoints ? &copy[t] : &missing[static_cast<size_t>(t)];
    }
    for (int k = 0; k < totpoints; ++k) {
        landpoint_rec& r = landlist[k];
        pack_point(r, cells.data(), j, k, [](int) { return true; });
        r.factor = 1.0;
        r.matchar = j;
    }
    fill_matrices(0, totpoints);
    use_low_mem_opt = saved_low;
}

// --- the landmark random generator -------------------------------------------------------------

void landrandinit(int t)
{
    (void)t;
    if (base_landrandseed) {
        landrandseed = static_cast<uint32_t>(base_landrandseed);
        return;
    }
    riduda_seed = static_cast<uint32_t>(time(nullptr));
    landrandseed = static_cast<uint32_t>(riduda_rand());
}

int landrand(int t)
{
    (void)t;
    landrandseed = landrandseed * 1103515245u + 12345u;
    return static_cast<int>((landrandseed >> 16) & 0x7fff);
}
