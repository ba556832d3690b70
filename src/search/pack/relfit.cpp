// Relative fit difference of a move: at each clip, what every character lost
// by the clip (fill_onclip_diff), and per destination, how much of what the
// insertion adds speaks against the moved tree (W) and how much for it (B),
// as (W - B) / W when W > B, else -(B - W) / B. Standard weights count steps
// times weights; implied weighting counts fits. Under extended implied
// weighting the clip total is taken as under plain implied weighting (the
// drift rule weighs moves against it) and every move passes the relative test.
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
#include "search/pack/search_state.h"

namespace {

double F(double h) { return h > 0 ? h / (h + konk) : 0; }

double unit_of(const search_char_rec& r) { return r.set_code > 0 && r.set_code < 0x10000001 ? r.set_code : 1; }

double fitdif_at(int s)
{
    if (s < 0) s = 0;
    if (s >= globmaxh) s = globmaxh - 1;
    return fitdif[s];
}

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

double quotient(double W, double B)
{
    if (W > B) return (W - B) / W;
    if (B == 0) return 0;
    return -(B - W) / B;
}

// Starting sums of a rerooted subtree with asymmetric costs tracked; false
// when the plain start (W 0, B the clip total) holds.
bool rerooted_start(int x, double& W, double& B, bool fits)
{
    if (!(have_asymmetric && track_asym_indcosts && sch_tbring && rfd_clipped_node >= ntax)) return false;
    if ((sch_curtree[x] & 0x7fff) == rfd_clipped_node) {
        W = 0;
        B = onclip_total;
        if (x != rfd_root_node)
            for (int j = 0; j < num_sankoff_chars; ++j) {
                int rec = sankoff_record(j);
                if (!indcc[rec].asymmetric) continue;
                onclip_lendiff[rec] = true_diffp[j];
                if (fits) onclip_fitdiff[rec] = true_fitdiffp[j];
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
        if (!r.asymmetric) continue;
        int p = presplitsteps[j], q = numpist[j];
        onclip_lendiff[rec] = p - q;
        if (!fits) {
            if (p > q) B += static_cast<double>(r.weight) * (p - q);
            else W += static_cast<double>(r.weight) * (q - p);
            continue;
        }
        onclip_fitdiff[rec] = 0;
        if (p == q) continue;
        double u = unit_of(r), Fp = F(p / u), Fq = q < 1 ? 0 : F(q / u);
        if (p > q) {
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
    if (!num_cont) {
        onclip_total = static_cast<double>(total);
        tighten_bound(static_cast<double>(static_cast<long long>(total / (1 - relative_suboptimal))));
        return;
    }
    double sum = static_cast<double>(total);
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
        onclip_fitdiff[rec] = fitdif_at(r.steps) * r.weight;
        total += onclip_fitdiff[rec];
    });
    clip_connections(C, s, [&total](int j, int rec, uint32_t m) {
        const search_char_rec& r = indcc[rec];
        int n = r.asymmetric && sch_tbring && numpist ? numpist[j] : r.steps;
        double u = unit_of(r);
        double d = (F((n + static_cast<double>(m)) / u) - F(n / u)) * r.weight;
        onclip_fitdiff[rec] = d;
        total += d;
        if (r.asymmetric) onclip_asym_total += d;
        if (track_asym_indcosts && true_fitdiffp) true_fitdiffp[j] = d;
    });
    onclip_total = total;
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        uint32_t g = interval_gap(C.ivs[j], contmat[s].up_iv[j]);
        contclip_lendiff[j] = static_cast<int32_t>(g);
        if (!g) continue;
        double d = (F((r.len + static_cast<double>(g)) / 1000) - F(r.len / 1000.0)) * static_cast<uint32_t>(r.weight);
        contclip_fitdiff[j] = d;
        total += d;
    }
    onclip_total = total;
    tighten_bound(total / (1 - relative_suboptimal) + 0.001);
}

void fill_onclip_diff_xxxzolfxxx(int c, int s) { fill_onclip_diff_zolf(c, s); }

double relative_fit_difference_standard(int x, int d)
{
    if (suboptimal == 0 || relative_test_off()) return 0;
    double Wd = 0, Bd = onclip_total;
    rerooted_start(x, Wd, Bd, false);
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
    if (!num_cont) return quotient(static_cast<double>(W), static_cast<double>(B));
    double Wc = static_cast<double>(W), Bc = static_cast<double>(B);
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
    rerooted_start(x, W, B, true);
    subtree_sets X = destination_fields(x, d, [&W, &B](int rec, int empty) {
        if (!empty) return;
        const search_char_rec& r = indcc[rec];
        if (onclip_lendiff[rec]) B -= onclip_fitdiff[rec];
        else W += fitdif_at(r.steps) * r.weight;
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
        double u = unit_of(r), Fo = F(p / u), Fn = F((p - L + m) / u);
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
        double Fo = before > 0 ? F(before) : 0;
        double after = (r.len + static_cast<double>(g)) / 1000;
        double Fn = after > 0 ? F(after) : 0;
        if (Fo < Fn) W += (Fn - Fo) * w;
        if (Fn < Fo) B += (Fo - Fn) * w;
    }
    return quotient(W, B);
}

double relative_fit_difference_xxxzolfxxx(int, int) { return 0; }

void store_pre_clip_fits() {}
