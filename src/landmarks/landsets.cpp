// Landmark characters under extended implied weighting during searches:
// the fits of the weighting sets that hold landmark configurations and of
// the configurations of constant weight, on the reference tree (whole or
// divided), on the tree just scored exactly and on the tree of a move
// estimated; and the rises and falls of the landmark score of a move that
// the relative fit difference weighs.
//
// The sets of landmark characters are numbered after all other sets, so
// their records are never touched by the fits of the other characters. A
// set's `H` and `score` hold its reference homoplasy and fit (the whole tree
// after a full evaluation, the divided tree after a clip); `check_homoplasy`
// and `check_score` those of the tree with the move; `preclip_homoplasy` and
// `preclip_score` those of the whole tree, which the rises and falls of a
// move start from.
#include "landmarks/landswap.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "optim/optim_state.h"
#include "optim/weights.h"
#include "search/pack/pack_state.h"

namespace {

bool xzolf_on() { return dozolf && xdozolf_stat; }

weighting_set_rec* set_of(int ch)
{
    int k = landmark_set_of(ch);
    return k < 0 ? nullptr : &xdozolf_setlist[xdozolf_non_landsets + k];
}

bool constant_weight(int ch) { return land_kind(ch) == land_constant; }

// Homoplasy of the landmark sets from one value per active landmark
// character (its length); with `floor` a length under the minimum counts 0.
// Each set gets the homoplasy and fit into `H` and `score` (reference) or
// into the check fields (the tree with a move). Returns the sum of the
// sets' fits and of the constant-weight characters' costs.
template <class Length> double landmark_set_fits(Length length, bool floor, bool reference)
{
    for (int s = xdozolf_non_landsets; s < xdozolf_num_landsets; ++s) {
        weighting_set_rec& ws = xdozolf_setlist[s];
        (reference ? ws.H : ws.check_homoplasy) = ws.basehomo_full;
    }
    double total = 0;
    for (int a = 0; a < actlandnc; ++a) {
        int ch = landischar[a];
        const charcode_rec& cr = charcodes[ch];
        double h = length(a) - cr.contmin;
        if (floor && h < 0) h = 0;
        if (constant_weight(ch)) total += h * xdozolf_factor * cr.weight;
        else if (weighting_set_rec* ws = set_of(ch)) (reference ? ws->H : ws->check_homoplasy) += h * cr.weight;
    }
    for (int s = xdozolf_non_landsets; s < xdozolf_num_landsets; ++s) {
        weighting_set_rec& ws = xdozolf_setlist[s];
        if (reference) total += ws.score = weighting_set_fit(ws, ws.H);
        else total += ws.check_score = weighting_set_fit(ws, ws.check_homoplasy);
    }
    return total;
}

double ratio(double fit, double homoplasy) { return homoplasy > 0 ? fit / homoplasy : 0; }

// A value of a point or of a configuration (a length) turned into its part
// of the score for the rises and falls: under implied weighting the fit of
// the length by the weighting of its character (`now` picks the ratio of
// the tree with the move for a set member, else that of the whole tree;
// weight is the point's weight, or the character's for a configuration).
double weighed(int ch, double value, bool now, double weight)
{
    if (!dozolf) return value;
    const charcode_rec& cr = charcodes[ch];
    land_weighting kind = land_kind(ch);
    if (kind == land_constant) return value * xdozolf_factor * cr.weight;
    if (kind == land_in_set) {
        const weighting_set_rec* ws = set_of(ch);
        if (!ws) return 0;
        return value * (now ? ratio(ws->check_score, ws->check_homoplasy) : ratio(ws->preclip_score, ws->preclip_homoplasy)) * cr.weight;
    }
    double k, e;
    land_concavity(ch, k, e);
    double v = value > 0 ? value : 0;
    return e * weight * v / (v + k);
}

bool set_point_taken(const landpoint_rec& r) { return r.coords && r.userwt > 0 && r.factor != 0 && r.maxdist != 0; }

// The rises and falls of the landmark score between the whole tree and the
// tree with the move, point by point (or configuration by configuration
// when configurations are sampled whole).
void rises_and_falls(double& up, double& down, bool by_configuration)
{
    up = down = 0;
    for (int a = 0; a < actlandnc; ++a) {
        int ch = landischar[a];
        if (by_configuration) {
            double w = charcodes[ch].weight;
            double d = weighed(ch, homoindnew[a], true, w) - weighed(ch, homoindwhole[a], false, w);
            (d > 0 ? up : down) += d > 0 ? d : -d;
            continue;
        }
        for (int i = schfirstrec[a]; i < schfirstrec[a] + schgnumrecs[a]; ++i) {
            const landpoint_rec& r = landlist[i];
            if (!set_point_taken(r)) continue;
            double d = weighed(ch, r.newscore, true, r.weight) - weighed(ch, r.wholescore, false, r.weight);
            (d > 0 ? up : down) += d > 0 ? d : -d;
        }
    }
}

} // namespace

int landmark_set_of(int ch)
{
    if (!xdozolf_isinset_true || !xdozolf_setlist) return -1;
    int s = xdozolf_isinset_true[ch];
    return s >= xdozolf_non_landsets && s < xdozolf_num_landsets ? s - xdozolf_non_landsets : -1;
}

double landfits_for_xzolf()
{
    if (!xzolf_on()) return 0;
    return landmark_set_fits([](int a) { return charcodes[landischar[a]].contlen; }, true, true);
}

void keep_whole_landfits()
{
    if (!xzolf_on()) return;
    for (int s = xdozolf_non_landsets; s < xdozolf_num_landsets; ++s) {
        weighting_set_rec& ws = xdozolf_setlist[s];
        ws.preclip_homoplasy = ws.H;
        ws.preclip_score = ws.score;
    }
}

double check_landfits_for_xzolf()
{
    if (!xzolf_on()) return 0;
    return landmark_set_fits([](int a) { return homoindnew[a]; }, false, false);
}

double quick_landfits_for_xzolf()
{
    if (!xzolf_on()) return 0;
    landmark_set_fits([](int a) { return homoindnew[a]; }, false, false);
    double total = 0;
    for (int s = xdozolf_non_landsets; s < xdozolf_num_landsets; ++s)
        total += xdozolf_setlist[s].check_score - xdozolf_setlist[s].score;
    for (int a = 0; a < actlandnc; ++a) {
        int ch = landischar[a];
        if (constant_weight(ch)) total += (homoindnew[a] - homoinddiv[a]) * xdozolf_factor * charcodes[ch].weight;
    }
    return total;
}

double landmark_set_improvement(const double* lowered)
{
    double total = 0;
    for (int s = xdozolf_non_landsets; s < xdozolf_num_landsets; ++s) {
        const weighting_set_rec& ws = xdozolf_setlist[s];
        double h = ws.check_homoplasy - lowered[s - xdozolf_non_landsets];
        total += ws.check_score - weighting_set_fit(ws, h);
    }
    return total;
}

void quick_set_curland_updn()
{
    double up, down;
    rises_and_falls(up, down, sample_configs != 0);
    curlanddn = down;
    curlandup = up - up * plandsch_errmarg;
}

void fill_landmark_updns(double& up, double& down) { rises_and_falls(up, down, false); }
