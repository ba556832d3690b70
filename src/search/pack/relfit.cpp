// Relative fit difference of a move: at each clip, what every character lost
// by the clip (fill_onclip_diff), and per destination, how much of what the
// insertion adds speaks against the moved tree (W) and how much for it (B),
// as (W - B) / W when W > B, else -(B - W) / B. Standard weights count steps
// times weights; implied weighting counts fits. Under extended implied
// weighting a character of a weighting set counts by its share of the set's
// score (the set score times the character's part of the set's homoplasy):
// the shares on the unswapped tree are kept between clips
// (store_pre_clip_fits) and compared with the shares after each move.
#include "search/pack/relfit.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/fields.h"
#include "kernels/fields.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "trees/treemodel.h"
#include <cmath>

namespace {

double rel_fit(double h) { return h > 0 ? h / (h + konk) : 0; }

double rel_unit_of(const search_char_rec& r) { return r.set_code > 0 && r.set_code < 0x10000001 ? r.set_code : 1; }

bool relative_test_off() { return relative_suboptimal >= 1 && swapcollapse < 2; }

// Calls g(record, empty) for every field of the packed cells of a AND b.
template <class G> void each_field(const uint32_t* a, const uint32_t* b, G g)
{
    for (int k = 0; k < nc8; ++k) {
        int width = cell_width(k);
        uint32_t e = empty_w(a[k] & b[k], width);
        int rec = first_record(k), per = 32 / width, flag = width == 2 ? 0 : width - 1;
        for (int f = 0; f < per; ++f) g(rec + f, static_cast<int>(e >> (f * width + flag) & 1));
    }
}

// The same for the 9-32 state characters of x's sets against d's up sets.
template <class G> void each_fitch(const uint32_t* x, const uint32_t* d, G g)
{
    for (int j = 0; j < nc16 + nc32; ++j) g(fitch_record(j), static_cast<int>(!(fitchset(x, j) & fitchset(d, j))));
}

// The connection cost of step-matrix character j between subtree sets S and
// the up sets of node d, 0 when their state sets meet.
uint32_t connection_at(const subtree_sets& S, int d, int j)
{
    if (sanset(S.san, j) & sanset(pem[d].up, j)) return 0;
    return connection_cost(indcc[sankoff_record(j)], wkcostmat[d].branch_costs[j], S.costs[j]);
}

void tighten_bound(double candidate)
{
    if (relative_suboptimal > 0 && relative_suboptimal < 1 && candidate < ichk.bound) ichk.bound = candidate;
}

// With landmark characters: what the clip removed from their score, which a
// move's sums count point by point instead (the rise and fall of the move,
// set by the swapper or the move checker).
double landmark_clip() { return actlandnc ? twodimdec : 0.0; }

void add_landmark_move(double& W, double& B)
{
    if (!actlandnc) return;
    W += curlandup;
    B += curlanddn;
}

// B may end a rounding error below 0 when nothing changes: such a move passes.
double quotient(double W, double B)
{
    if (W > B) return W > 0 ? (W - B) / W : 0;
    if (B == 0) return 0;
    return -(B - W) / B;
}

bool is_member(int32_t code) { return code >= 0x20000000; }

inline double rel_table_at(const double* t, int s)
{
    if (s < 0) s = 0;
    if (s >= globmaxh) s = globmaxh - 1;
    return t[s];
}

// Under extended implied weighting, outside the weighting sets: the fit a
// Fitch record gains with one step more than s, the fit of n cost units of a
// step-matrix record, and the fit of a continuous length (thousandths). A
// constant-weight character costs xdozolf_factor per unit throughout, also
// below its minimum, as a clipped tree may be: the clip fits price it so.
double xfitch_fitdif(const search_char_rec& r, int s)
{
    if (r.set_code) return rel_table_at(xfitdif, s);
    return rel_table_at(multik_is_on && r.fitdiff_table ? r.fitdiff_table : fitdif, s);
}

double xsank_fit(const search_char_rec& r, double n)
{
    int32_t code = r.set_code;
    if (code <= 0 || code > 0x10000000) return xdozolf_factor * n;
    double h = n / code;
    if (h <= 0) return 0;
    return multik_is_on ? r.factor * h / (h + r.k) : h / (h + konk);
}

double xcont_fit(const cont_search_rec& r, double len)
{
    double h = len / 1000;
    if (r.set_code) return h * xdozolf_factor;
    if (h <= 0) return 0;
    return multik_is_on ? r.factor * h / (h + r.k) : h / (h + konk);
}

enum class measure { steps, fits, extended };

// Fit of n cost units of a step-matrix record (not a set member).
double sank_fit(const search_char_rec& r, double n, measure how)
{
    if (how == measure::extended) return xsank_fit(r, n);
    return n < 1 ? 0 : rel_fit(n / rel_unit_of(r));
}

// Starting sums of a rerooted subtree with asymmetric costs tracked; false
// when the plain start (W 0, B the clip total) holds. Characters of weighting
// sets are left to their shares.
bool rerooted_start(int x, double& W, double& B, measure how)
{
    if (!(have_asymmetric && track_asym_indcosts && sch_tbring && rfd_clipped_node >= ntax)) return false;
    auto counted = [how](const search_char_rec& r) { return r.asymmetric && !(how == measure::extended && is_member(r.set_code)); };
    if (parent_of(sch_curtree, x) == rfd_clipped_node) {
        W = 0;
        B = onclip_total;
        if (x != rfd_root_node)
            for (int j = 0; j < num_sankoff_chars; ++j) {
                int rec = sankoff_record(j);
                if (!counted(indcc[rec])) continue;
                onclip_lendiff[rec] = true_diffp[j];
                if (how != measure::steps) onclip_fitdiff[rec] = true_fitdiffp[j];
            }
        return true;
    }
    if (x == rfd_root_node) {
        B = rfd_root_better;
        W = rfd_root_worse;
        return true;
    }
    B = onclip_total - onclip_asym_total;
    W = 0;
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int rec = sankoff_record(j);
        const search_char_rec& r = indcc[rec];
        if (!counted(r)) continue;
        int p = presplitsteps[j], q = numpist[j];
        onclip_lendiff[rec] = p - q;
        if (how == measure::steps) {
            if (p > q) B += static_cast<double>(r.weight) * (p - q);
            else W += static_cast<double>(r.weight) * (q - p);
            continue;
        }
        onclip_fitdiff[rec] = 0;
        if (p == q) continue;
        double Fp = sank_fit(r, p, how), Fq = q > 0 ? sank_fit(r, q, how) : 0;
        if (Fp >= Fq) {
            onclip_fitdiff[rec] = (Fp - Fq) * r.weight;
            B += onclip_fitdiff[rec];
        } else {
            onclip_fitdiff[rec] = (Fq - Fp) * r.weight;
            W += onclip_fitdiff[rec];
        }
    }
    rfd_root_better = B;
    rfd_root_worse = W;
    rfd_root_node = x;
    return true;
}

// Clip values common to both weightings: the step-matrix part.
void clear_tracked_clip()
{
    onclip_asym_total = 0;
    rfd_root_node = -1;
    if (track_asym_indcosts && true_diffp)
        for (int j = 0; j < num_sankoff_chars; ++j) {
            true_diffp[j] = 0;
            if (true_fitdiffp) true_fitdiffp[j] = 0;
        }
}

// The fields at the clip (packed, then 9-32 states) through step(record,
// empty); returns the clipped subtree's sets, the step-matrix clip values cleared.
template <class G> subtree_sets clip_fields(int c, int s, G step)
{
    const uint32_t* up = pem[s].up;
    each_field(ichk.insert_set, up, step);
    ichk.within_bound = 0;
    subtree_sets C = subtree_of(c);
    each_fitch(C.cells, up, step);
    clear_tracked_clip();
    return C;
}

// The step-matrix characters at the clip: each connection cost m is stored,
// and g(j, record, m) is called when it is not 0.
template <class G> void clip_connections(const subtree_sets& C, int s, G g)
{
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int rec = sankoff_record(j);
        uint32_t m = connection_at(C, s, j);
        onclip_lendiff[rec] = static_cast<int32_t>(m);
        if (!m) continue;
        if (track_asym_indcosts && true_diffp) true_diffp[j] = static_cast<int32_t>(m);
        g(j, rec, m);
    }
}

// The fields of rooting x at destination d through step(record, empty);
// returns the rooting's sets.
template <class G> subtree_sets destination_fields(int x, int d, G step)
{
    ichk.within_bound = 0;
    const uint32_t* up = pem[d].up;
    each_field(ichk.insert_set, up, step);
    subtree_sets X = subtree_of(x);
    each_fitch(X.cells, up, step);
    return X;
}

}  // namespace

void fill_onclip_diff_standard(int c, int s)
{
    if (relative_test_off()) return;
    long long total = 0;
    subtree_sets C = clip_fields(c, s, [&total](int rec, int empty) {
        onclip_lendiff[rec] = empty;
        if (empty) total += indcc[rec].weight;
    });
    clip_connections(C, s, [&total](int, int rec, uint32_t m) {
        const search_char_rec& r = indcc[rec];
        total += static_cast<long long>(r.weight) * m;
        if (r.asymmetric) onclip_asym_total += static_cast<double>(r.weight) * m;
    });
    if (!num_cont && !actlandnc) {
        onclip_total = static_cast<double>(total);
        // floor, not a cast to an integer: with "subopt" at 1 or more the quotient is
        // infinite, not a number or negative (tighten_bound then ignores it)
        tighten_bound(std::floor(static_cast<double>(total) / (1 - relative_suboptimal)));
        return;
    }
    double sum = static_cast<double>(total) + landmark_clip();
    for (int j = 0; j < num_cont; ++j) {
        uint32_t g = interval_gap(C.ivs[j], contmat[s].up_iv[j]);
        contclip_lendiff[j] = static_cast<int32_t>(g);
        if (g) sum += static_cast<double>(g / 1000) * static_cast<uint32_t>(contcodes[j].weight);
    }
    onclip_total = sum;
    tighten_bound(sum / (1 - relative_suboptimal) + 0.999);
}

void fill_onclip_diff_zolf(int c, int s)
{
    if (relative_test_off()) return;
    double total = 0;
    subtree_sets C = clip_fields(c, s, [&total](int rec, int empty) {
        onclip_lendiff[rec] = empty;
        if (!empty) return;
        const search_char_rec& r = indcc[rec];
        onclip_fitdiff[rec] = rel_table_at(fitdif, r.steps) * r.weight;
        total += onclip_fitdiff[rec];
    });
    clip_connections(C, s, [&total](int j, int rec, uint32_t m) {
        const search_char_rec& r = indcc[rec];
        int n = r.asymmetric && sch_tbring && numpist ? numpist[j] : r.steps;
        double u = rel_unit_of(r);
        double d = (rel_fit((n + static_cast<double>(m)) / u) - rel_fit(n / u)) * r.weight;
        onclip_fitdiff[rec] = d;
        total += d;
        if (r.asymmetric) onclip_asym_total += d;
        if (track_asym_indcosts && true_fitdiffp) true_fitdiffp[j] = d;
    });
    total += landmark_clip();
    onclip_total = total;
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        uint32_t g = interval_gap(C.ivs[j], contmat[s].up_iv[j]);
        contclip_lendiff[j] = static_cast<int32_t>(g);
        if (!g) continue;
        double d = (rel_fit((r.len + static_cast<double>(g)) / 1000) - rel_fit(r.len / 1000.0)) *
                   static_cast<uint32_t>(r.weight);
        contclip_fitdiff[j] = d;
        total += d;
    }
    onclip_total = total;
    tighten_bound(total / (1 - relative_suboptimal) + 0.001);
}


double relative_fit_difference_standard(int x, int d)
{
    if (suboptimal == 0 || relative_test_off()) return 0;
    double Wd = 0, Bd = onclip_total;
    rerooted_start(x, Wd, Bd, measure::steps);
    Bd -= landmark_clip();
    long long W = static_cast<long long>(Wd), B = static_cast<long long>(Bd);
    subtree_sets X = destination_fields(x, d, [&W, &B](int rec, int empty) {
        if (!empty) return;
        if (onclip_lendiff[rec]) B -= indcc[rec].weight;
        else W += indcc[rec].weight;
    });
    for (int j = 0; j < num_sankoff_chars; ++j) {
        uint32_t m = connection_at(X, d, j);
        if (!m) continue;
        const search_char_rec& r = indcc[sankoff_record(j)];
        long long L = onclip_lendiff[sankoff_record(j)], w = r.weight, mm = m;
        if (L < 1) W += w * mm;
        else if (mm <= L) B -= w * mm;
        else {
            W += w * (mm - L);
            B -= w * L;
        }
    }
    if (!num_cont && !actlandnc) return quotient(static_cast<double>(W), static_cast<double>(B));
    double Wc = static_cast<double>(W), Bc = static_cast<double>(B);
    add_landmark_move(Wc, Bc);
    for (int j = 0; j < num_cont; ++j) {
        double w = static_cast<uint32_t>(contcodes[j].weight);
        int32_t clip = contclip_lendiff[j];
        Bc -= static_cast<double>(clip / 1000) * w;
        long long delta = static_cast<long long>(interval_gap(X.ivs[j], contmat[d].up_iv[j])) - clip;
        if (delta >= 1) Wc += static_cast<double>(delta / 1000) * w;
        else if (delta < 0) Bc += static_cast<double>(-delta / 1000) * w;
    }
    return quotient(Wc, Bc);
}

double relative_fit_difference_zolf(int x, int d)
{
    if (suboptimal == 0 || relative_test_off()) return 0;
    double W = 0, B = onclip_total;
    rerooted_start(x, W, B, measure::fits);
    B -= landmark_clip();
    subtree_sets X = destination_fields(x, d, [&W, &B](int rec, int empty) {
        if (!empty) return;
        const search_char_rec& r = indcc[rec];
        if (onclip_lendiff[rec]) B -= onclip_fitdiff[rec];
        else W += rel_table_at(fitdif, r.steps) * r.weight;
    });
    for (int j = 0; j < num_sankoff_chars; ++j) {
        uint32_t m = connection_at(X, d, j);
        if (!m) continue;
        int rec = sankoff_record(j);
        const search_char_rec& r = indcc[rec];
        int L = onclip_lendiff[rec];
        if (L > 0) B -= onclip_fitdiff[rec];
        if (L < 0) W -= onclip_fitdiff[rec];
        double p = track_asym_indcosts && presplitsteps ? presplitsteps[j] : r.steps + L;
        double u = rel_unit_of(r), Fo = rel_fit(p / u), Fn = rel_fit((p - L + m) / u);
        if (Fn <= Fo) B += (Fo - Fn) * r.weight;
        else W += (Fn - Fo) * r.weight;
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        uint32_t g = interval_gap(X.ivs[j], contmat[d].up_iv[j]);
        if (!g) continue;
        double w = static_cast<uint32_t>(r.weight);
        if (contclip_lendiff[j]) B -= contclip_fitdiff[j];
        // the length before the clip, exact as the length after the move
        double before = (r.len + static_cast<double>(contclip_lendiff[j])) / 1000;
        double Fo = before > 0 ? rel_fit(before) : 0;
        double after = (r.len + static_cast<double>(g)) / 1000;
        double Fn = after > 0 ? rel_fit(after) : 0;
        if (Fo < Fn) W += (Fn - Fo) * w;
        if (Fn < Fo) B += (Fo - Fn) * w;
    }
    add_landmark_move(W, B);
    return quotient(W, B);
}

// --- extended implied weighting ---------------------------------------------------------

namespace {

// The slots of the set members in the per-clip fit arrays are never written
// by the clips: they keep each member's share on the unswapped tree.
double* basfit() { return onclip_fitdiff; }
double* contbasfit() { return contclip_fitdiff; }

weighting_set_rec& set_of(int32_t code) { return xdozolf_setlist[code & 0xfffffff]; }

// The working copies of a set for the evaluation in progress, opened from
// the clipped tree's values the first time a member changes in it.
weighting_set_rec& open_rel_set(int32_t code)
{
    weighting_set_rec& set = set_of(code);
    if (set.checker_stamp != xdozolf_updated) {
        set.checker_stamp = xdozolf_updated;
        set.check_homoplasy = set.H;
        set.check_score = set.score;
    }
    return set;
}

// A new generation of working copies; the counter wraps with every set reset.
void next_generation()
{
    if (++xdozolf_updated < 1000000000) return;
    xdozolf_updated = 0;
    for (int s = 0; s < xdozolf_numpacksets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        set.check_score = set.score;
        set.check_homoplasy = set.H;
        set.checker_stamp = 0;
    }
}

// Homoplasy of a member record on the current tree (weight left out).
double member_homoplasy(int rec)
{
    const search_char_rec& r = indcc[rec];
    return rec < non_sankoff_chars ? r.steps - bassteps : r.steps;
}

// Adds to W or B each member's change of share, from its share on the
// unswapped tree to its share after the move.
void do_post_clip_fits(double& W, double& B)
{
    for (int s = 0; s < xdozolf_numpacksets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        if (set.checker_stamp == xdozolf_updated) set.check_score = set_score_of(s, set.check_homoplasy);
    }
    auto compare = [&W, &B](int32_t code, double nufit, double b) {
        const weighting_set_rec& set = set_of(code);
        bool open = set.checker_stamp == xdozolf_updated;
        double score = open ? set.check_score : set.score, homoplasy = open ? set.check_homoplasy : set.H;
        double nu = homoplasy != 0 ? nufit * score / homoplasy : 0;
        if (nu > b - 1e-12 && nu < b + 1e-12) return;
        if (nu <= b) B += b - nu;
        else W += nu - b;
    };
    for (int rec = 0; rec < totnc; ++rec) {
        const search_char_rec& r = indcc[rec];
        if (record_counts(rec) && is_member(r.set_code)) compare(r.set_code, xdozolf_nufit[rec], basfit()[rec]);
    }
    for (int j = 0; j < num_cont; ++j)
        if (is_member(contcodes[j].set_code)) compare(contcodes[j].set_code, xdozolf_contnufit[j], contbasfit()[j]);
}

}  // namespace

void store_pre_clip_fits()
{
    if (!xdozolf_numpacksets) return;
    bool full = ntax == realntax && full_data();
    for (int s = 0; s < xdozolf_numpacksets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        set.preclip_homoplasy = full ? set.basehomo_full : set.basehomo_red;
    }
    for (int rec = 0; rec < totnc; ++rec) {
        const search_char_rec& r = indcc[rec];
        if (is_member(r.set_code) && record_counts(rec) && r.steps > 0)
            set_of(r.set_code).preclip_homoplasy += member_homoplasy(rec) * r.weight;
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        if (is_member(r.set_code) && r.len > 0) set_of(r.set_code).preclip_homoplasy += r.len / 1000.0 * static_cast<uint32_t>(r.weight);
    }
    for (int s = 0; s < xdozolf_numpacksets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        set.preclip_score = set_score_of(s, set.preclip_homoplasy);
    }
    auto share = [](int32_t code, double h) {
        const weighting_set_rec& set = set_of(code);
        return set.preclip_homoplasy != 0 ? set.preclip_score * h / set.preclip_homoplasy : 0;
    };
    for (int rec = 0; rec < totnc; ++rec) {
        const search_char_rec& r = indcc[rec];
        if (is_member(r.set_code) && record_counts(rec)) basfit()[rec] = share(r.set_code, member_homoplasy(rec) * r.weight);
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        if (is_member(r.set_code) && r.len > 0) contbasfit()[j] = share(r.set_code, r.len / 1000.0 * static_cast<uint32_t>(r.weight));
    }
}

void fill_onclip_diff_xxxzolfxxx(int c, int s)
{
    if (relative_test_off()) return;
    double total = 0;
    subtree_sets C = clip_fields(c, s, [&total](int rec, int empty) {
        const search_char_rec& r = indcc[rec];
        if (is_member(r.set_code)) return;
        onclip_lendiff[rec] = empty;
        if (!empty) return;
        onclip_fitdiff[rec] = xfitch_fitdif(r, r.steps) * r.weight;
        total += onclip_fitdiff[rec];
    });
    clip_connections(C, s, [&total](int j, int rec, uint32_t m) {
        const search_char_rec& r = indcc[rec];
        if (is_member(r.set_code)) return;
        int n = r.asymmetric && sch_tbring && numpist ? numpist[j] : r.steps;
        double d = (xsank_fit(r, n + static_cast<double>(m)) - xsank_fit(r, n)) * r.weight;
        onclip_fitdiff[rec] = d;
        total += d;
        if (r.asymmetric) onclip_asym_total += d;
        if (track_asym_indcosts && true_fitdiffp) true_fitdiffp[j] = d;
    });
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        if (is_member(r.set_code)) continue;
        uint32_t g = interval_gap(C.ivs[j], contmat[s].up_iv[j]);
        contclip_lendiff[j] = static_cast<int32_t>(g);
        if (!g) continue;
        double d = (xcont_fit(r, r.len + static_cast<double>(g)) - xcont_fit(r, r.len)) * static_cast<uint32_t>(r.weight);
        contclip_fitdiff[j] = d;
        total += d;
    }
    // with sets, the clip cost: the fits above and the fall of the set scores
    // (the landmark part of the clip included)
    if (xdozolf_numpacksets) total = best_insert_cost;
    else total += landmark_clip();
    onclip_total = total;
    tighten_bound(total / (1 - relative_suboptimal) + 0.001);
}

double relative_fit_difference_xxxzolfxxx(int x, int d)
{
    if (suboptimal == 0 || relative_test_off()) return 0;
    double W = 0, B = onclip_total;
    rerooted_start(x, W, B, measure::extended);
    B -= landmark_clip();
    bool sets = xdozolf_numpacksets > 0;
    if (sets) {
        // the members count share by share instead of by the set scores
        B -= xdozolf_rfd_setdiff;
        if (B <= 0) B = 0;
        next_generation();
    }
    subtree_sets X = destination_fields(x, d, [&W, &B](int rec, int empty) {
        const search_char_rec& r = indcc[rec];
        if (is_member(r.set_code)) {
            if (empty) open_rel_set(r.set_code).check_homoplasy += r.weight;
            xdozolf_nufit[rec] = (member_homoplasy(rec) + empty) * r.weight;
            return;
        }
        if (!empty) return;
        if (onclip_lendiff[rec]) B -= onclip_fitdiff[rec];
        else W += xfitch_fitdif(r, r.steps) * r.weight;
    });
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int rec = sankoff_record(j);
        const search_char_rec& r = indcc[rec];
        uint32_t m = connection_at(X, d, j);
        double n = r.asymmetric && sch_tbring && numpist ? numpist[j] : r.steps;
        if (is_member(r.set_code)) {
            // a rerooted asymmetric member also changes by its rooting's count
            double change = n + m - r.steps;
            if (change != 0) open_rel_set(r.set_code).check_homoplasy += change * r.weight;
            xdozolf_nufit[rec] = (n + m) * r.weight;
            continue;
        }
        if (!m) continue;
        int L = onclip_lendiff[rec];
        if (L > 0) B -= onclip_fitdiff[rec];
        if (L < 0) W -= onclip_fitdiff[rec];
        double p = track_asym_indcosts && presplitsteps ? presplitsteps[j] : r.steps + L;
        double Fo = xsank_fit(r, p), Fn = xsank_fit(r, n + m);
        if (Fn <= Fo) B += (Fo - Fn) * r.weight;
        else W += (Fn - Fo) * r.weight;
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        uint32_t g = interval_gap(X.ivs[j], contmat[d].up_iv[j]);
        double w = static_cast<uint32_t>(r.weight);
        if (is_member(r.set_code)) {
            if (g) open_rel_set(r.set_code).check_homoplasy += g / 1000.0 * w;
            xdozolf_contnufit[j] = (r.len + static_cast<double>(g)) / 1000 * w;
            continue;
        }
        if (!g) continue;
        if (contclip_lendiff[j]) B -= contclip_fitdiff[j];
        double Fo = xcont_fit(r, r.len + static_cast<double>(contclip_lendiff[j]));
        double Fn = xcont_fit(r, r.len + static_cast<double>(g));
        if (Fo < Fn) W += (Fn - Fo) * w;
        if (Fn < Fo) B += (Fo - Fn) * w;
    }
    if (sets) do_post_clip_fits(W, B);
    add_landmark_move(W, B);
    return quotient(W, B);
}

void take_landmark_updn(const good_dest_rec& rec)
{
    if (!actlandnc) return;
    curlandup = rec.land_up;
    curlanddn = rec.land_dn;
}
