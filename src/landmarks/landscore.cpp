// Landmark values asked for outside the optimization proper: the landmark
// score of a tree of the tree buffer (all characters, or some points of one),
// the minimum possible length of a landmark (the largest Steiner length of any
// three of its taxa) and its maximum (its length on a bush), and whether
// landmark data support a branch.
#include "data/data.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "optim/charinfo.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "trees/diagram.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <vector>

namespace {

// The tree of the buffer, checked and made current for the passes.
const short* prepare_tree(int tree)
{
    // The returned pointer is the buffer's own row, not a copy. The optimization memory is asked
    // for here, so callers may read landlist and run landoptimize only after this call.
    const short* t = mem_tree[tree];
    check_taxon_composition(t);
    optmem();
    tplotmem();
    mkoptlist(nodlist, t);
    nopolyinroot();
    return t;
}

// The largest Steiner length of three of the given points (observed ones
// only): triples from the highest number down; a triple whose perimeter is
// below the best so far cannot beat it.
double largest_triplet(const std::vector<land_xyz>& pts, int dims, double scale)
{
    // Fewer than three observed points form no triple, so the result is then 0.
    double best = 0.0;
    int n = static_cast<int>(pts.size());
    for (int i = n - 1; i >= 0; --i)
        for (int j = i - 1; j >= 0; --j) {
            double dij = land_distance(pts[static_cast<size_t>(i)], pts[static_cast<size_t>(j)], dims);
            for (int k = j - 1; k >= 0; --k) {
                const land_xyz &a = pts[static_cast<size_t>(i)], &b = pts[static_cast<size_t>(j)],
                               &c = pts[static_cast<size_t>(k)];
                // The perimeter is a loose upper bound: two sides already join three points, so
                // sides 3, 4 and 5 give a perimeter of 12 but a Steiner length of at most 7. With
                // best at 10 this triple is still worked out; with best at 13 it is skipped.
                double perimeter = dij + land_distance(a, c, dims) + land_distance(b, c, dims);
                if (perimeter < best) continue;
                land_xyz f = a;
                dofermatpoint(dims, a, b, c, f, scale);
                double s = land_distance(f, a, dims) + land_distance(f, b, dims) + land_distance(f, c, dims);
                if (s > best) best = s;
            }
        }
    return best;
}


} // namespace

// Copies the global switches and each character's activity and weight, so it must be built before
// the caller changes any of them. The recompute flags are not kept; restore() sets them to 1
// instead.
characters_back::characters_back() : active(static_cast<size_t>(nc)), weight(static_cast<size_t>(nc))
{
    weighting = dozolf;
    landmarks = actlandnc;
    continuous = num_continuous_chars;
    sankoff = have_sankoff;
    for (int c = 0; c < nc; ++c) {
        active[static_cast<size_t>(c)] = charcodes[c].active;
        weight[static_cast<size_t>(c)] = charcodes[c].weight;
    }
}

// Activity follows from having a configuration alone, so a landmark character that was inactive
// becomes active too. Both memory tags are wiped because records packed under the former activity
// and weights would no longer match.
void characters_back::landmarks_only()
{
    for (int c = 0; c < nc; ++c) {
        charcodes[c].active = goestoland[c] >= 0;
        charcodes[c].weight = 1;
        charcodes[c].recompute = 1;
    }
    ccodetag = 0;
    wipetag_if_held(&schtag);
    wipetag_if_held(&opttag);
}

void characters_back::restore()
{
    // Only the first call has an effect, so a later one cannot overwrite settings changed since.
    if (restored) return;
    restored = true;
    wipetag_if_held(&schtag);
    wipetag_if_held(&opttag);
    dozolf = weighting;
    for (int c = 0; c < nc; ++c) {
        charcodes[c].active = active[static_cast<size_t>(c)];
        charcodes[c].weight = weight[static_cast<size_t>(c)];
        charcodes[c].recompute = 1;
    }
    ccodetag = 0;
    actlandnc = landmarks;
    num_continuous_chars = continuous;
    have_sankoff = sankoff;
}

double size_largest_triplet(landpoint_rec& rec)
{
    std::vector<land_xyz> pts;
    for (int t = 0; t < nt; ++t)
        if (taxact[t] && !land_missing(rec.termpoints[t])) pts.push_back(rec.termpoints[t]);
    return largest_triplet(pts, rec.dims, rec.maxdist);
}

// Works from the raw matrix and needs no optimization memory. With no packed maxdist to read, it
// finds the scale itself as the largest distance between two of the points kept.
double size_largest_triplet_unpacked(int land, int point)
{
    std::vector<land_xyz> pts;
    int dims = landims[land];
    for (int t = 0; t < nt; ++t) {
        const land_config_rec& cell = land_matrix[t][land];
        if (!taxact[t] || !cell.numpoints) continue;
        land_xyz p = cell.points[point];
        if (land_missing(p)) continue;
        // p is a copy, so clearing z for two dimensions leaves the matrix untouched.
        if (dims == 2) p.z = 0;
        pts.push_back(p);
    }
    double scale = 0;
    for (size_t a = 0; a < pts.size(); ++a)
        for (size_t b = a + 1; b < pts.size(); ++b) {
            double d = land_distance(pts[a], pts[b], dims);
            if (d > scale) scale = d;
        }
    return largest_triplet(pts, dims, scale);
}

// A negative point asks for the sum over the whole configuration: with 5 points, -1 runs from 0 to
// 5 (end excluded), while 3 runs from 3 to 4. A user minimum of 0 counts as given; a negative one
// means the value is computed.
double return_one_land_min(int chr, int point)
{
    int j = goestoland[chr];
    int first = point < 0 ? 0 : point, end = point < 0 ? gnumrecs[j] : point + 1;
    double total = 0;
    for (int p = first; p < end; ++p) {
        int i = landstartpoint[j] + p;
        must_re_search_lands_error(i);
        total += landusermins[i] >= 0 ? landusermins[i] : size_largest_triplet_unpacked(j, p);
    }
    return total;
}

// Each point's minimum taken as a length: times the factor, the character's
// weight and the point's user weight that its length on a tree is scored with
// (implied weighting off), read from the optimization memory.
double return_one_land_min_scaled(int chr, int point)
{
    int j = goestoland[chr];
    int first = point < 0 ? 0 : point, end = point < 0 ? gnumrecs[j] : point + 1;
    std::vector<double> unscaled;
    for (int p = first; p < end; ++p) unscaled.push_back(return_one_land_min(chr, p));
    optmem();
    double weight = charcodes[chr].weight, total = 0;
    for (int p = first; p < end; ++p) {
        const landpoint_rec& r = landlist[landstartpoint[j] + p];
        // The unscaled minima are stored from 0, so for point 3 alone the value is at index 0.
        total += r.factor * weight * r.userwt * unscaled[static_cast<size_t>(p - first)];
    }
    return total;
}

// The length on the bush of the active taxa, implied weighting off: every
// point with its factor and weights, as on any other tree.
double return_one_land_max(int chr, int point)
{
    int j = goestoland[chr];
    // The copy has to be taken before dozolf and the activities are changed below.
    characters_back scope;
    dozolf = 1;
    wipetag(&opttag);
    // With chr the only active character, the memory built next and the pass on the bush concern
    // it alone.
    for (int c = 0; c < nc; ++c) charcodes[c].active = c == chr;
    optmem();
    int count = 0;
    for (int t = 0; t < nt; ++t) count += taxact[t] != 0;
    if (count < 2) return 0.0;
    short* bush = bufprvtree;
    active_bush(bush);
    // Switched off only after the memory is built, and before the pass, so that the pass gives
    // lengths and not fits.
    dozolf = 0;
    packdownpass(bush);
    return point >= 0 ? landlist[landstartpoint[j] + point].wholescore : charcodes[chr].contlen;
}

// Plain characters add to the total point by point, and constant-weight ones once their length is
// summed. Members of weighting sets add nothing in the main loop, since a set's fit depends on all
// its members; they are counted at the end.
double lmarkscore_all(int tree)
{
    const short* t = prepare_tree(tree);
    if (dozolf && xdozolf_stat) set_all_wtsets_to_zero();
    double total = 0;
    for (int c = 0; c < nc; ++c) {
        int j = goestoland[c];
        if (j < 0) continue;
        if (dozolf) land_minima(c);
        land_weighting kind = land_kind(c);
        double k, e;
        land_concavity(c, k, e);
        landrandinit(-1);
        charcode_rec& r = charcodes[c];
        double sum = 0;
        for (int p = 0; p < gnumrecs[j]; ++p) {
            landpoint_rec& rec = landlist[landstartpoint[j] + p];
            if (!rec.coords) continue;
            double s = landoptimize(t, rec);
            sum += s;
            if (kind == land_plain && dozolf) {
                land_minimum_update(rec, s);
                // Taken after the update so that it uses the minimum as that call leaves it. With
                // s 12, minimum 10, k 3 and both e and the weight 1, h is 2 and the point adds 2 /
                // 5 = 0.4.
                double h = s - rec.minimum;
                total += e * rec.weight * h / (k + h);
            } else if (kind == land_plain) {
                total += s;
            } else {
                rec.wholescore = kind == land_constant ? s * rec.userwt - rec.minimum : s - rec.minimum;
            }
        }
        if (kind != land_plain) {
            // charfit_value receives the record, so the summed length must be in place first.
            r.contlen = sum;
            double fit = charfit_value(&r);
            if (kind == land_constant && r.active) total += fit;
        }
    }
    if (dozolf && xdozolf_stat) {
        // The fits read below are taken from charcodes, so this has to come before the loop.
        put_wtsets_in_charcodes();
        for (int c = 0; c < nc; ++c)
            if (goestoland[c] >= 0 && charcodes[c].active && land_kind(c) == land_in_set) total += charcodes[c].fit;
    }
    return total;
}

// land is an index among configurations, so the matrix character is searched for first; some
// character must hold it. The end is excluded and cut to the number of points. Unlike in
// lmarkscore_all, points of a set member go through the same concave formula as plain ones.
double lmarkscore_choice(int tree, int land, int first, int end)
{
    landrandinit(-1);
    const short* t = prepare_tree(tree);
    int c = -1;
    for (int i = 0; i < nc && c < 0; ++i)
        if (goestoland[i] == land) c = i;
    if (dozolf) land_minima(c);
    double k, e;
    land_concavity(c, k, e);
    double cw = charcodes[c].weight, total = 0;
    bool constant = dozolf && xdozolf_stat && xdozolf_fixwt_user && xdozolf_fixwt_user[c];
    for (int p = first; p < end && p < gnumrecs[land]; ++p) {
        landpoint_rec& rec = landlist[landstartpoint[land] + p];
        if (!rec.coords) continue;
        double s = landoptimize(t, rec);
        // Constant weight makes the cost linear: factor 0.5, s 12, minimum 10 and weight 2 add 2.
        if (constant) total += xdozolf_factor * (s - rec.minimum) * cw;
        else if (!dozolf) total += s;
        else {
            land_minimum_update(rec, s);
            double h = s - rec.minimum;
            total += e * rec.weight * h / (k + h);
        }
    }
    return total;
}

// One active point that moves far enough is sufficient. The root has no branch below it, and
// without packed records the answer is 0.
int is_land_branch_sup(int node, int anc)
{
    if (node == nt || !totlands || !landlist || !opttag) return 0;
    for (int i = 0; i < totpoints; ++i) {
        const landpoint_rec& r = landlist[i];
        if (!r.coords || !charcodes[r.matchar].active) continue;
        const land_xyz &a = r.coords[node], &b = r.coords[anc];
        if (land_missing(a) || land_missing(b)) continue;
        double d = land_distance(a, b, r.dims);
        // The whole distance is tested, not each axis as in is_land_point_an_apo. The fixed bound
        // keeps rounding differences from counting when min_coord_shif is 0.
        if (d > min_coord_shif && d >= 1e-8) return 1;
    }
    return 0;
}
