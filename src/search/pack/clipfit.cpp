// Clip fits and exact move fits under implied weighting: the fit by which
// the score falls when a subtree is detached (the step counters lowered to the
// clipped tree's), and the exact fit of the tree with the subtree inserted at
// a destination, both read from the sets of the clip point only.
#include "search/pack/clipfit.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/fields.h"
#include "kernels/fields.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"

namespace {

// Returns factor * h / (h + k), and 0 for h of zero or less, which also avoids 0/0 when k is 0.
// With h = 3, k = 3 and factor 1 the fit is 0.5. The default for k is evaluated at each call, so
// it follows the current konk.
inline double clip_fit(double h, double k = konk, double factor = 1.0) { return h > 0 ? factor * h / (h + k) : 0; }

}  // namespace

// Takes the minimum of a[i] + cost[i][j] + b[j] over all pairs of states. The rows of the matrix
// belong to a, so with asymmetric costs the order of the arguments matters: callers pass the
// destination's vector first and the subtree's second.
uint32_t connection_cost(const search_char_rec& r, const uint16_t* a, const uint16_t* b)
{
    int n = r.num_states > 1 ? r.num_states : 1;
    uint32_t best = 0xffffffffu;
    for (int i = 0; i < n; ++i) {
        // a[i] alone already reaches the best sum, and adding a non-negative cost and b[j] cannot
        // lower it. With a = {0, 2}, b = {1, 0} and a cost of 3 between different states, i = 0
        // gives 1 and i = 1 is skipped.
        if (a[i] >= best) continue;
        for (int j = 0; j < n; ++j) {
            uint32_t v = a[i] + static_cast<uint32_t>(r.cost_rows[i][j]) + b[j];
            if (v < best) best = v;
        }
    }
    return best;
}

// Distance between two closed intervals, 0 when they overlap or touch: [2,5] and [9,12] give 4.
// Each unsigned subtraction follows its comparison, so it cannot wrap.
uint32_t interval_gap(uint32_t p, uint32_t q)
{
    if (iv_lo(p) > iv_hi(q)) return iv_lo(p) - iv_hi(q);
    if (iv_lo(q) > iv_hi(p)) return iv_lo(q) - iv_hi(p);
    return 0;
}

namespace {

// A set_code from 1 to 0x10000000 is itself the number of steps that make one unit of homoplasy;
// other codes give a unit of 1. With code 4, 6 steps count as 1.5.
inline double clip_unit_of(const search_char_rec& r)
{
    return r.set_code > 0 && r.set_code < 0x10000001 ? r.set_code : 1;
}

// Turns the lowered H of the sets into scores and adds the total drop to ichk.cost. It must run
// after the last change to H in a clip: the difference sum restarts from 0 here, so a second call
// would leave only its own part in xdozolf_rfd_setdiff.
void rescore_sets()
{
    xdozolf_rfd_setdiff = 0;
    for (int s = 0; s < xdozolf_numpacksets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        double fresh = set_score_of(s, set.H);
        xdozolf_rfd_setdiff += set.score - fresh;
        // The working copies of the checkers restart from the clipped tree's values, or later
        // checks would measure increases from the old score.
        set.checker_stamp = 0;
        set.check_homoplasy = set.H;
        set.score = set.check_score = fresh;
    }
    ichk.cost += xdozolf_rfd_setdiff;
}

// One step less for a Fitch character the clip separates: the fit it gains.
inline void clip_fitch_zolf(search_char_rec& r)
{
    // The count is lowered before the lookup because fitdif[n] is the change between n and n + 1
    // steps. Going from 5 steps to 4 gains fitdif[4], the same amount the checkers charge for
    // putting that step back.
    --r.steps;
    ichk.cost += fitdif[r.steps] * r.weight;
}

// The same under extended implied weighting: a character of a weighting set
// lowers the set's homoplasy instead (its fit is taken when the set is rescored).
inline void clip_fitch_xzolf(search_char_rec& r)
{
    --r.steps;
    // Code 0 uses the character's own table or the common one; codes from 0x20000000 up name a
    // weighting set in their low 28 bits (0x20000003 is set 3); the codes between use xfitdif.
    int code = r.set_code;
    if (!code) ichk.cost += (multik_is_on && r.fitdiff_table ? r.fitdiff_table[r.steps] : fitdif[r.steps]) * r.weight;
    else if (code > 0x1fffffff) xdozolf_setlist[code & 0xfffffff].H -= r.weight;
    else ichk.cost += xfitdif[r.steps] * r.weight;
}

}  // namespace

// Expects insert_set and target_set to hold the two sides of the clip point. It restarts the cost
// at 0, so it has to run before clip_fit_unpacked_zolf, which adds to that cost. The step counters
// in indcc stay lowered afterwards.
void clip_fit_packed_zolf()
{
    ichk.cost = 0;
    each_empty(ichk.insert_set, ichk.target_set, [](int rec) { clip_fitch_zolf(indcc[rec]); });
}

void clip_fit_unpacked_zolf(int c, int s)
{
    for (int j = 0; j < nc16 + nc32; ++j)
        if (!(fitchset(pem[c].down, j) & fitchset(pem[s].up, j))) clip_fitch_zolf(indcc[fitch_record(j)]);
    for (int j = 0; j < num_sankoff_chars; ++j) {
        // Sets that share a state connect without cost, so neither the steps nor the fit change.
        if (sanset(pem[c].down, j) & sanset(pem[s].up, j)) continue;
        search_char_rec& r = indcc[sankoff_record(j)];
        uint32_t m = connection_cost(r, wkcostmat[s].branch_costs[j], wkcostmat[c].down_costs[j]);
        int old = r.steps, now = old - static_cast<int>(m);
        r.steps = now;
        // The base counts used for rerooting must drop with r.steps for asymmetric characters, or
        // the two would describe different trees.
        if (r.asymmetric && sch_tbring && numpistbas) numpistbas[j] = now;
        double u = clip_unit_of(r);
        // The gain is the fit before less the fit after. From 5 steps to 3, with a unit of 1 and
        // konk = 3, it is 5/8 - 3/6 = 0.125 times the weight.
        ichk.cost += (clip_fit(old / u) - clip_fit(now / u)) * r.weight;
    }
    for (int j = 0; j < num_cont; ++j) {
        uint32_t g = interval_gap(contmat[c].down_iv[j], contmat[s].up_iv[j]);
        if (!g) continue;
        cont_search_rec& r = contcodes[j];
        int old = r.len;
        // Lengths are kept in thousandths and scaled only for the fit: a gap of 250 takes a length
        // of 1500 to 1250, fitted as 1.5 and 1.25.
        r.len -= static_cast<int32_t>(g);
        ichk.cost += (clip_fit(old / 1000.0) - clip_fit(r.len / 1000.0)) * static_cast<uint32_t>(r.weight);
    }
}

void clip_fit_packed_xzolf()
{
    ichk.cost = 0;
    each_empty(ichk.insert_set, ichk.target_set, [](int rec) { clip_fitch_xzolf(indcc[rec]); });
    // With unpacked characters the rescoring waits for clip_fit_unpacked_xzolf, which may lower H
    // further.
    if (!have_unpacked && xdozolf_numpacksets) rescore_sets();
    // Matches the zero stamps left by rescore_sets. The packed checker advances this counter
    // before it adds up costs, so the sets are then reopened from their new scores.
    xdozolf_updated = 0;
}

void clip_fit_unpacked_xzolf(int c, int s)
{
    for (int j = 0; j < nc16 + nc32; ++j)
        if (!(fitchset(pem[c].down, j) & fitchset(pem[s].up, j))) clip_fitch_xzolf(indcc[fitch_record(j)]);
    for (int j = 0; j < num_sankoff_chars; ++j) {
        if (sanset(pem[c].down, j) & sanset(pem[s].up, j)) continue;
        search_char_rec& r = indcc[sankoff_record(j)];
        uint32_t m = connection_cost(r, wkcostmat[s].branch_costs[j], wkcostmat[c].down_costs[j]);
        int code = r.set_code;
        int old = r.steps, now = old - static_cast<int>(m);
        r.steps = now;
        if (r.asymmetric && sch_tbring && numpistbas) numpistbas[j] = now;
        // Only codes 1 to 0x10000000 get a concave fit here. The remaining codes below 0x20000000,
        // 0 included, are charged in proportion to the steps, and set members lower H by weight
        // times m.
        if (code > 0 && code <= 0x10000000) {
            double u = clip_unit_of(r);
            double k = multik_is_on ? r.k : konk, f = multik_is_on ? r.factor : 1.0;
            ichk.cost += (clip_fit(old / u, k, f) - clip_fit(now / u, k, f)) * r.weight;
        } else if (code < 0x20000000) ichk.cost += xdozolf_factor * m * r.weight;
        else xdozolf_setlist[code & 0xfffffff].H -= static_cast<double>(r.weight) * m;
    }
    for (int j = 0; j < num_cont; ++j) {
        uint32_t g = interval_gap(contmat[c].down_iv[j], contmat[s].up_iv[j]);
        if (!g) continue;
        cont_search_rec& r = contcodes[j];
        int old = r.len;
        r.len -= static_cast<int32_t>(g);
        double w = static_cast<uint32_t>(r.weight);
        // Unlike step-matrix characters, a continuous character with code 0 has a concave fit; the
        // nonzero codes below the set range are linear.
        if (!r.set_code) {
            double k = multik_is_on ? r.k : konk, f = multik_is_on ? r.factor : 1.0;
            ichk.cost += (clip_fit(old / 1000.0, k, f) - clip_fit(r.len / 1000.0, k, f)) * w;
        } else if (r.set_code >= 0x20000000)
            xdozolf_setlist[r.set_code & 0xfffffff].H -= g / 1000.0 * w;
        else ichk.cost += g / 1000.0 * xdozolf_factor * w;
    }
    // Comes last because the three loops above, and the packed pass before them, have all been
    // lowering H.
    if (xdozolf_numpacksets) rescore_sets();
}

// Chooses the subtree's side of the connection as sides_of does in mode 0: the up sets while
// rerooting, otherwise the down sets.
subtree_sets subtree_of(int x)
{
    subtree_sets s;
    s.cells = sch_tbring ? pem[x].up : pem[x].down;
    s.san = s.cells;
    s.costs = num_sankoff_chars ? (sch_tbring ? wkcostmat[x].branch_costs : wkcostmat[x].down_costs) : nullptr;
    if (sch_tbring && have_asymmetric && pem[x].extra) {
        // State sets and cost vectors are switched together, since exact_move_fit tests the first
        // and then connects with the second; Fitch and continuous characters keep the ordinary
        // sets.
        s.san = pem[x].extra;
        s.costs = wkcostmat[x].extra_costs;
    }
    s.ivs = num_cont ? (sch_tbring ? contmat[x].up_iv : contmat[x].down_iv) : nullptr;
    return s;
}

namespace {

// Clamps the step count into the table, so counts past the end get the last entry: with globmaxh =
// 50, 50 steps read entry 49.
inline double table(const double* t, int s)
{
    if (s < 0) s = 0;
    if (s >= globmaxh) s = globmaxh - 1;
    return t[s];
}

// Every packed character with steps to fit, in record order, as g(record,
// empty) where empty is 1 when a and b share no state of it.
template <class G> [[gnu::always_inline]] inline void each_packed_fit(const uint32_t* a, const uint32_t* b, G g)
{
    // rec numbers the fields across all cells and must advance for skipped ones too, which is why
    // it is stepped in the loop header.
    int rec = 0;
    for (int k = 0; k < nc8; ++k) {
        int width = cell_width(k);
        int per = 32 / width;
        uint32_t e = empty_w(a[k] & b[k], width);
        // Shifting f by this gives the field's first bit. In a 4-bit cell, field 3 starts at bit
        // 12 and its empty mark is bit 15.
        int shift = width == 2 ? 1 : width == 4 ? 2 : 3;
        int flag = width == 2 ? 0 : width - 1;  // the empty mark is a field's high bit, 2-bit fields' low bit
        for (int f = 0; f < per; ++f, ++rec) {
            const search_char_rec& r = indcc[rec];
            if (!r.min_steps) continue;
            g(r, static_cast<int>(e >> ((f << shift) + flag) & 1));
        }
    }
}

// The steps of step-matrix character j before the move: the rooting's own
// count while an asymmetric character is rerooted.
inline int steps_before_move(const search_char_rec& r, int j)
{
    return r.asymmetric && sch_tbring && numpist ? numpist[j] : r.steps;
}

}  // namespace

// Sums the whole fit of the resulting tree, not an increase, so characters that gain no step are
// counted as well. The counters must already be those of the clipped tree; nothing is modified.
double exact_move_fit_zolf(int x, int d)
{
    subtree_sets S = subtree_of(x);
    const uint32_t* D = pem[d].up;
    double T = 0;
    each_packed_fit(S.cells, D, [&](const search_char_rec& r, int empty) { T += table(fitf, r.steps + empty) * r.weight; });
    if (!have_unpacked) return T;
    for (int j = 0; j < nc16 + nc32; ++j) {
        const search_char_rec& r = indcc[fitch_record(j)];
        if (!r.min_steps) continue;
        int s = r.steps + (fitchset(S.cells, j) & fitchset(D, j) ? 0 : 1);
        T += table(fitf, s) * r.weight;
    }
    for (int j = 0; j < num_sankoff_chars; ++j) {
        const search_char_rec& r = indcc[sankoff_record(j)];
        int n = steps_before_move(r, j);
        double u = clip_unit_of(r);
        uint32_t m = sanset(S.san, j) & sanset(D, j) ? 0 : connection_cost(r, wkcostmat[d].branch_costs[j], S.costs[j]);
        // With m = 2, n = 4 and a unit of 2, h is 3, which gives a fit of 0.5 when konk is 3.
        double h = (m + n) / u;
        T += clip_fit(h) * r.weight;
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        double h = (r.len + interval_gap(S.ivs[j], contmat[d].up_iv[j])) / 1000.0;
        T += clip_fit(h) * static_cast<uint32_t>(r.weight);
    }
    return T;
}

double exact_move_fit_xzolf(int x, int d)
{
    // Overwrites the homoplasy that the checkers accumulate in the same fields, so this must not
    // be called between a packed check and the unpacked check that continues it.
    for (int s = 0; s < xdozolf_numpacksets; ++s) xdozolf_setlist[s].check_homoplasy = xdozolf_setlist[s].H;
    subtree_sets S = subtree_of(x);
    const uint32_t* D = pem[d].up;
    double T = 0;
    auto fitch = [&](const search_char_rec& r, bool empty) {
        int s = r.steps + (empty ? 1 : 0);
        int code = r.set_code;
        if (!code) T += (multik_is_on && r.fit_table ? table(r.fit_table, s) : table(fitf, s)) * r.weight;
        else if (code > 0x1fffffff) {
            // H already contains the member's present steps, so only an added step is entered; the
            // set's fit is taken once, at the end.
            if (empty) xdozolf_setlist[code & 0xfffffff].check_homoplasy += r.weight;
        } else T += table(xfitf, s) * r.weight;
    };
    each_packed_fit(S.cells, D, [&](const search_char_rec& r, int empty) { fitch(r, empty != 0); });
    if (have_unpacked) {
        for (int j = 0; j < nc16 + nc32; ++j) {
            const search_char_rec& r = indcc[fitch_record(j)];
            if (r.min_steps) fitch(r, !(fitchset(S.cells, j) & fitchset(D, j)));
        }
        for (int j = 0; j < num_sankoff_chars; ++j) {
            const search_char_rec& r = indcc[sankoff_record(j)];
            int n = steps_before_move(r, j);
            bool common = sanset(S.san, j) & sanset(D, j);
            uint32_t m = common ? 0 : connection_cost(r, wkcostmat[d].branch_costs[j], S.costs[j]);
            int code = r.set_code;
            if (code > 0 && code <= 0x10000000) {
                double k = multik_is_on ? r.k : konk, f = multik_is_on ? r.factor : 1.0;
                T += clip_fit((m + n) / clip_unit_of(r), k, f) * r.weight;
            } else if (code < 0x20000000)
                T += xdozolf_factor * (n + m) * r.weight;
            else {
                weighting_set_rec& set = xdozolf_setlist[code & 0xfffffff];
                // H was built with r.steps, so a rerooted asymmetric character also contributes
                // its change of count, even when the sets share a state. With weight 2, numpist 7,
                // m = 3 and 6 steps, the set grows by 2 * (7 + 3 - 6) = 8.
                if (!common) set.check_homoplasy += r.asymmetric && sch_tbring && numpist ? static_cast<double>(r.weight) * (numpist[j] + m - r.steps)
                                                                          : static_cast<double>(r.weight) * m;
                else if (r.asymmetric && sch_tbring && numpist)
                    set.check_homoplasy += static_cast<double>(numpist[j] - r.steps) * r.weight;
            }
        }
        for (int j = 0; j < num_cont; ++j) {
            const cont_search_rec& r = contcodes[j];
            uint32_t g = interval_gap(S.ivs[j], contmat[d].up_iv[j]);
            double w = static_cast<uint32_t>(r.weight);
            if (!r.set_code) {
                double k = multik_is_on ? r.k : konk, f = multik_is_on ? r.factor : 1.0;
                T += clip_fit((r.len + g) / 1000.0, k, f) * w;
            } else if (r.set_code < 0x20000000)
                T += (r.len + g) / 1000.0 * xdozolf_factor * w;
            else xdozolf_setlist[r.set_code & 0xfffffff].check_homoplasy += g / 1000.0 * w;
        }
    }
    // Sets left unchanged by the move are scored too, because T is the total fit.
    for (int s = 0; s < xdozolf_numpacksets; ++s) T += set_score_of(s, xdozolf_setlist[s].check_homoplasy);
    return T;
}

// Returns the cost removed by detaching c from s. Under implied weighting it also lowers the step
// counters, lengths and set homoplasy, so repeating it for the same clip would subtract twice;
// under standard weights it only measures. insert_set and target_set must be in place beforehand.
double clip_cost(int c, int s)
{
    // Without a bound the checkers run to the end; a check that gives up would leave ichk.cost
    // without the full cost.
    ichk.bound = NO_BOUND;
    if (!dozolf) {
        // The packed check comes first because the unpacked one continues from the cost it leaves.
        insert_checker();
        if (have_unpacked) unpacked_checker(c, s, 0);
    } else if (xdozolf_stat) {
        clip_fit_packed_xzolf();
        if (have_unpacked) clip_fit_unpacked_xzolf(c, s);
    } else {
        clip_fit_packed_zolf();
        if (have_unpacked) clip_fit_unpacked_zolf(c, s);
    }
    return ichk.cost;
}
