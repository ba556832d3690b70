// Bounded insertion-cost checkers. A packed field adds a step when the
// inserted set and the target set share no state; the checkers accumulate the
// cost word by word (64-bit words under uniform weights) and give up as soon
// as the bound is passed. The unpacked checkers continue a packed check over
// the 16- and 32-bit Fitch characters, the step matrices and the continuous
// characters. set_score_checkers installs the members that fit the packed
// data and the weighting in force.
#include "search/pack/checkers.h"
#include <cmath>
#include "optim/weights.h"
#include "search/pack/fields.h"
#include "kernels/downpass.h"
#include "kernels/fields.h"
#include "kernels/insert_steps.h"
#include "search/pack/relfit.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"

namespace {

constexpr int32_t ACC_BASE = 100000000;

// The region ends of the packed cells in words of type W.
template <class W> struct region_ends {
    int two, four, eight;
};
template <class W> inline region_ends<W> regions()
{
    if constexpr (sizeof(W) == 4) return {nc2, nc4, nc8};
    else return {nc2_64, nc4_64, nc8_64};
}

// Adds the empty fields of words [k, to) of one region to A, a group of words
// at a time (one word of 32 bits, or the flag words of WIDTH 64-bit words
// merged into one), testing the bound after each group; false once passed.
// With WEIGHTED every 32-bit cell's count is multiplied by its class weight.
template <class W, int WIDTH, bool WEIGHTED, class Target>
inline bool add_region(const aliasing_t<W>* s, Target t, int k, int to, int32_t& A)
{
    constexpr int G = sizeof(W) == 4 ? 1 : WIDTH;
    static_assert(!WEIGHTED || G == 1, "class weights are per 32-bit cell");
    if constexpr (G > 1) {
        W e[G];
        for (; k + G <= to; k += G) {
            for (int i = 0; i < G; ++i) e[i] = empty_of<WIDTH>(static_cast<W>(s[k + i] & t(k + i)));
            A += bits64(merge_flags<WIDTH>(e, G));
            if (A > ACC_BASE) return false;
        }
    }
    for (; k < to; ++k) {
        int n = count_of<WIDTH>(empty_of<WIDTH>(static_cast<W>(s[k] & t(k))));
        if constexpr (WEIGHTED) n *= globwts[k];
        A += n;
        if (A > ACC_BASE) return false;
    }
    return true;
}

// Shared-weight step count over the packed words of type W (the 64-bit form
// is the reference of the wider ones), weighted by globwts when WEIGHTED.
template <class W, bool WEIGHTED, class Target> inline void steps_shared(const uint32_t* inserted, Target t)
{
    ichk.within_bound = 0;
    const aliasing_t<W>* s = reinterpret_cast<const aliasing_t<W>*>(inserted);
    region_ends<W> r = regions<W>();
    int32_t A = ACC_BASE - bound_in_steps(ichk.bound);
    if (!add_region<W, 2, WEIGHTED>(s, t, 0, r.two, A)) return;
    if (!add_region<W, 4, WEIGHTED>(s, t, r.two, r.four, A)) return;
    if (!add_region<W, 8, WEIGHTED>(s, t, r.four, r.eight, A)) return;
    // the steps counted: the bound's fraction is room, not cost
    ichk.cost = bound_in_steps(ichk.bound) - (ACC_BASE - A);
    ichk.within_bound = 1;
}

template <class Target> inline void steps_indiv(const uint32_t* s, Target target)
{
    ichk.within_bound = 0;
    int32_t limit = bound_in_steps(ichk.bound);
    int32_t acc = 0;
    if (!each_empty_field(s, target, [&](int rec) {
            acc += indcc[rec].weight;
            return acc <= limit;
        }))
        return;
    ichk.cost = acc;
    ichk.within_bound = 1;
}

template <bool UNION, class Target> inline void fit_zolf(const uint32_t* s, Target target)
{
    ichk.within_bound = 0;
    double bound = ichk.bound, sum = 0;
    if (!each_empty_field(s, target, [&](int rec) {
            const search_char_rec& r = indcc[rec];
            sum += fitdif[r.steps] * r.weight;
            return UNION ? sum <= bound : sum < bound;
        }))
        return;
    ichk.cost = sum;
    ichk.within_bound = 1;
}

// Opens the working copies of weighting set k for the current stamp.
inline weighting_set_rec& open_checker_set(int k)
{
    weighting_set_rec& set = xdozolf_setlist[k];
    if (set.checker_stamp != xdozolf_updated) {
        set.checker_stamp = xdozolf_updated;
        set.check_score = set.score;
        set.check_homoplasy = set.H;
    }
    return set;
}

// Adds homoplasy h to weighting set k; returns the change of the set score and
// keeps the new score in its working copy.
inline double set_increase(int k, double h)
{
    weighting_set_rec& set = open_checker_set(k);
    set.check_homoplasy += h;
    double fresh = set_score_of(k, set.check_homoplasy);
    double d = fresh - set.check_score;
    set.check_score = fresh;
    return d;
}

void advance_stamp()
{
    if (!xdozolf_numpacksets) return;
    if (++xdozolf_updated >= 1000000000) {
        xdozolf_updated = 0;
        for (int k = 0; k < xdozolf_numpacksets; ++k) {
            weighting_set_rec& set = xdozolf_setlist[k];
            set.check_score = set.score;
            set.check_homoplasy = set.H;
            set.checker_stamp = 0;
        }
    }
}

template <class Target> inline void fit_xzolf(const uint32_t* s, Target target)
{
    ichk.within_bound = 0;
    advance_stamp();
    double bound = ichk.bound, sum = 0;
    if (!each_empty_field(s, target, [&](int rec) {
            const search_char_rec& r = indcc[rec];
            int code = r.set_code;
            if (!code) sum += (multik_is_on && r.fitdiff_table ? r.fitdiff_table[r.steps] : fitdif[r.steps]) * r.weight;
            else if (code > 0x1fffffff) sum += set_increase(code & 0xfffffff, r.weight);
            else sum += xfitdif[r.steps] * r.weight;
            return sum < bound;
        }))
        return;
    ichk.cost = sum;
    ichk.within_bound = 1;
}

}  // namespace

void chk_insert_steps() { steps_shared<uint32_t, false>(ichk.insert_set, single_target<uint32_t>{ichk.target_set}); }

void chk_insert_steps64()
{
    steps_shared<uint64_t, false>(ichk.insert_set, single_target<uint64_t>{reinterpret_cast<const word64*>(ichk.target_set)});
}

void chk_insert_steps_union64(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_shared<uint64_t, false>(s, union_target<uint64_t>{reinterpret_cast<const word64*>(a), reinterpret_cast<const word64*>(b)});
}

namespace {

// A wider step count: the kernel counts until it passes the bound; the pass
// flag and the cost are then the reference's.
using wide_steps_fn = int (*)(const cell_word*, const cell_word*, const cell_word*, int, int, int, int);
inline void steps_wide(wide_steps_fn f, const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    ichk.within_bound = 0;
    int32_t budget = bound_in_steps(ichk.bound);
    int count = f(reinterpret_cast<const cell_word*>(s), reinterpret_cast<const cell_word*>(a),
                  reinterpret_cast<const cell_word*>(b), nc2_64, nc4_64, nc8_64, budget);
    if (nc8_64 > 0 && count > budget) return;
    ichk.cost = count;
    ichk.within_bound = 1;
}

}  // namespace

void chk_insert_steps_avx2() { steps_wide(insert_steps_avx2, ichk.insert_set, ichk.target_set, nullptr); }
void chk_insert_steps_union_avx2(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_wide(insert_steps_avx2, s, a, b);
}
void chk_insert_steps_avx512() { steps_wide(insert_steps_avx512, ichk.insert_set, ichk.target_set, nullptr); }
void chk_insert_steps_union_avx512(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_wide(insert_steps_avx512, s, a, b);
}

void chk_insert_steps_union(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_shared<uint32_t, false>(s, union_target<uint32_t>{a, b});
}

void chk_insert_steps_globwts() { steps_shared<uint32_t, true>(ichk.insert_set, single_target<uint32_t>{ichk.target_set}); }

void chk_insert_steps_union_globwts(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_shared<uint32_t, true>(s, union_target<uint32_t>{a, b});
}

void chk_insert_steps_indivwts() { steps_indiv(ichk.insert_set, single_target<uint32_t>{ichk.target_set}); }

void chk_insert_steps_union_indivwts(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    steps_indiv(s, union_target<uint32_t>{a, b});
}

void chk_insert_fit_zolf() { fit_zolf<false>(ichk.insert_set, single_target<uint32_t>{ichk.target_set}); }

void chk_insert_fit_union_zolf(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    fit_zolf<true>(s, union_target<uint32_t>{a, b});
}

void chk_insert_fit_xzolf() { fit_xzolf(ichk.insert_set, single_target<uint32_t>{ichk.target_set}); }

void chk_insert_fit_union_xzolf(const uint32_t* s, const uint32_t* a, const uint32_t* b)
{
    fit_xzolf(s, union_target<uint32_t>{a, b});
}

// --- unpacked kinds -----------------------------------------------------------------------------

namespace {

// Sides of an unpacked check: Fitch words, state-set words, cost vectors and intervals.
struct side {
    const uint32_t* cells = nullptr;       // Fitch and step-matrix state sets (cell layout)
    const uint32_t* cells2 = nullptr;      // a second node's cells ORed in (union members)
    uint16_t** costs = nullptr;            // step-matrix vectors
    uint16_t** costs2 = nullptr;           // a second node's vectors (per-state minimum)
    const uint32_t* ivs = nullptr;         // continuous intervals
    const uint32_t* ivs2 = nullptr;
    uint32_t fitch(int j) const { return fitchset(cells, j) | (cells2 ? fitchset(cells2, j) : 0); }
    uint32_t sset(int j) const { return sanset(cells, j) | (cells2 ? sanset(cells2, j) : 0); }
    // cell w of the 16-bit step-matrix sets: characters 2w (low half) and 2w + 1
    uint32_t san16_cell(int w) const { return cells[san16shift + w] | (cells2 ? cells2[san16shift + w] : 0); }
    uint32_t cost(int j, int s) const
    {
        uint32_t a = costs[j][s];
        if (costs2 && costs2[j][s] < a) a = costs2[j][s];
        return a;
    }
};

// Least cost of connecting the target side T (ancestral) and the inserted side I.
inline uint32_t sankoff_connection(const side& T, const side& I, int j, bool skip)
{
    const search_char_rec& r = indcc[sankoff_record(j)];
    int n = r.num_states > 0 ? r.num_states : 1;
    uint32_t best = 4294967295u;
    for (int s = 0; s < n; ++s) {
        uint32_t ts = T.cost(j, s);
        if (skip && ts >= best) continue;
        const int16_t* row = r.cost_rows[s];
        for (int t = 0; t < n; ++t) {
            uint32_t v = ts + static_cast<uint32_t>(row[t]) + I.cost(j, t);
            if (v < best) best = v;
        }
    }
    return best;
}

// Calls add(j), in order, for every step-matrix character whose sets on the
// two sides share no state; false as soon as add returns false. The 16-bit
// sets lie two to a cell: a cell in which both pairs share a state is passed
// over whole (the spare half of an odd last cell counts as sharing).
template <class F> bool each_disjoint_sankoff(const side& I, const side& T, F&& add)
{
    for (int w = 0; 2 * w < ncsan16; ++w) {
        uint32_t x = I.san16_cell(w) & T.san16_cell(w);
        bool lo = (x & 0xffffu) != 0, hi = (x >> 16) != 0 || 2 * w + 1 >= ncsan16;
        if (lo && hi) continue;
        if (!lo && !add(2 * w)) return false;
        if (!hi && !add(2 * w + 1)) return false;
    }
    for (int j = ncsan16; j < num_sankoff_chars; ++j)
        if (!(I.sset(j) & T.sset(j)) && !add(j)) return false;
    return true;
}

// Gap between an inserted interval and one target interval (or the nearer of two).
inline uint32_t cont_gap(uint32_t ins, const side& T, int j, bool two)
{
    uint32_t il = iv_lo(ins), ih = iv_hi(ins);
    uint32_t a = T.ivs[j];
    if (!two) {
        uint32_t tl = iv_lo(a), th = iv_hi(a);
        if (il > th) return il - th;
        if (tl > ih) return tl - ih;
        return 0;
    }
    uint32_t b = T.ivs2[j];
    uint32_t al = iv_lo(a), ah = iv_hi(a), bl = iv_lo(b), bh = iv_hi(b);
    if (il > ah && il > bh) return il - (ah > bh ? ah : bh);
    if (ih < al && ih < bl) return (al < bl ? al : bl) - ih;
    return 0;
}

// The two sides of a single check in mode 0, 1 or 2; I inserted, T target.
void sides_of(int x, int y, int mode, side& I, side& T, side& Isan, side& Tsan)
{
    if (mode == 0) {
        const node_sets_rec& px = pem[x];
        I.cells = sch_tbring ? px.up : px.down;
        I.costs = num_sankoff_chars ? (sch_tbring ? wkcostmat[x].branch_costs : wkcostmat[x].down_costs) : nullptr;
        I.ivs = num_cont ? (sch_tbring ? contmat[x].up_iv : contmat[x].down_iv) : nullptr;
        Isan = I;
        if (sch_tbring && have_asymmetric && px.extra) {
            Isan.cells = px.extra;
            Isan.costs = wkcostmat[x].extra_costs;
        }
        T.cells = pem[y].up;
        T.costs = num_sankoff_chars ? wkcostmat[y].branch_costs : nullptr;
        T.ivs = num_cont ? contmat[y].up_iv : nullptr;
        Tsan = T;
        return;
    }
    if (mode == 1) {
        const node_cluster_rec& k = clusmat[x];
        I.cells = pem[y].up;
        I.costs = num_sankoff_chars ? wkcostmat[y].branch_costs : nullptr;
        I.ivs = num_cont ? contmat[y].up_iv : nullptr;
        T.cells = k.union_cells;
        T.costs = k.san_vectors;
        T.ivs = k.cont_ivs;
        if (have_asymmetric) {
            Isan = I;
            if (pem[y].extra) {
                Isan.cells = pem[y].extra;
                Isan.costs = wkcostmat[y].extra_costs;
            }
            Tsan = T;
        } else {
            Isan.cells = k.union_cells;
            Isan.costs = k.san_vectors;
            Tsan.cells = pem[y].up;
            Tsan.costs = I.costs;
        }
        return;
    }
    const node_cluster_rec& kx = clusmat[x];
    const node_cluster_rec& ky = clusmat[y];
    I.cells = kx.union_cells;
    I.costs = kx.san_vectors;
    I.ivs = kx.cont_ivs;
    T.cells = ky.union_cells;
    T.costs = ky.san_vectors;
    T.ivs = ky.cont_ivs;
    Isan = I;
    Tsan = T;
}

void sides_of_union(int s, int a, int b, side& I, side& T)
{
    I.cells = pem[s].down;
    I.costs = num_sankoff_chars ? wkcostmat[s].down_costs : nullptr;
    I.ivs = num_cont ? contmat[s].down_iv : nullptr;
    T.cells = pem[a].up;
    T.cells2 = pem[b].up;
    if (num_sankoff_chars) {
        T.costs = wkcostmat[a].branch_costs;
        T.costs2 = wkcostmat[b].branch_costs;
    }
    if (num_cont) {
        T.ivs = contmat[a].up_iv;
        T.ivs2 = contmat[b].up_iv;
    }
}

// Standard weights: Fitch and step-matrix characters, then continuous characters.
void unpacked_steps(const side& I, const side& T, const side& Isan, const side& Tsan, bool union_member)
{
    ichk.within_bound = 0;
    int32_t limit = bound_in_steps(ichk.bound);
    int32_t acc = static_cast<int32_t>(ichk.cost);
    for (int j = 0; j < nc16 + nc32; ++j)
        if (!(I.fitch(j) & T.fitch(j))) {
            acc += indcc[fitch_record(j)].weight;
            if (acc > limit) return;
        }
    auto add_connection = [&](int j) {
        uint32_t d = sankoff_connection(Tsan, Isan, j, !union_member);
        acc += static_cast<int32_t>(d) * indcc[sankoff_record(j)].weight;
        return acc <= limit;
    };
    if (!each_disjoint_sankoff(Isan, Tsan, add_connection)) return;
    ichk.cost = acc;
    if (!num_cont) {
        ichk.within_bound = 1;
        return;
    }
    // Without a bound every continuous length passes: the thousandths of a
    // weighted continuous length pass 2^31 long before its steps do.
    int64_t L;
    if (ichk.bound >= NO_BOUND) L = INT64_MAX;
    else {
        // Bounds are sums of thousandths held in doubles: the limit is taken to
        // the nearest thousandth before truncating, so that a bound of 4.999
        // leaves 4 whole steps and not 3.999999...
        double room = std::floor((ichk.bound - 0.999 - ichk.cost) * 1000 + 1e-6);
        if (room < 0) return;
        L = static_cast<int64_t>(room) + (union_member ? 1 : 0);
    }
    int64_t sum = 0;
    for (int j = 0; j < num_cont; ++j) {
        uint32_t d = cont_gap(I.ivs[j], T, j, union_member);
        if (!d) continue;
        sum += static_cast<int64_t>(d) * static_cast<uint32_t>(contcodes[j].weight);
        if (sum > L) return;
    }
    if (union_member) ichk.cost = ichk.cost + sum / 1000.0;
    else ichk.cost = (sum + static_cast<int64_t>(ichk.cost * 1000)) / 1000.0;
    ichk.within_bound = 1;
}

inline double fz(double x, double u, double k, double factor)
{
    if (x <= 0) return 0;
    double h = x / u;
    return factor * h / (k + h);
}

// Implied weighting (extended when EXT): fit increments against the bound.
template <bool EXT>
void unpacked_fits(const side& I, const side& T, const side& Isan, const side& Tsan, bool union_member)
{
    ichk.within_bound = 0;
    double bound = ichk.bound, sum = ichk.cost;
    for (int j = 0; j < nc16 + nc32; ++j) {
        if (I.fitch(j) & T.fitch(j)) continue;
        const search_char_rec& r = indcc[fitch_record(j)];
        if (!EXT || !r.set_code) sum += (EXT && multik_is_on && r.fitdiff_table ? r.fitdiff_table[r.steps] : fitdif[r.steps]) * r.weight;
        else if (r.set_code > 0x1fffffff) {
            sum += set_increase(r.set_code & 0xfffffff, r.weight);
            if (sum >= bound) return;
            continue;
        } else sum += xfitdif[r.steps] * r.weight;
        if (sum > bound) return;
    }
    // The fit increase of step-matrix character j, whose sets share no
    // state; false when the bound is passed.
    auto add_connection = [&](int j) {
        const search_char_rec& r = indcc[sankoff_record(j)];
        uint32_t d = sankoff_connection(Tsan, Isan, j, !union_member);
        int h = !union_member && sch_tbring && r.asymmetric && numpist ? numpist[j] : r.steps;
        int code = EXT ? r.set_code : 0;
        if (!EXT || (code > 0 && code < 0x10000001)) {
            double u = r.set_code > 0 && r.set_code < 0x10000001 ? r.set_code : 1;
            double k = EXT && multik_is_on ? r.k : konk, f = EXT && multik_is_on ? r.factor : 1;
            sum += (fz(h + static_cast<double>(d), u, k, f) - fz(h, u, k, f)) * r.weight;
        } else if (code < 0x20000000) sum += xdozolf_factor * d * r.weight;
        else {
            // a set member's homoplasy grows by its cost, as the full evaluation counts it
            double add = !union_member && sch_tbring && r.asymmetric && numpist
                             ? static_cast<double>(r.weight) * (d + numpist[j] - r.steps)
                             : static_cast<double>(r.weight) * d;
            sum += set_increase(code & 0xfffffff, add);
            return sum < bound;
        }
        return sum <= bound;
    };
    if (!each_disjoint_sankoff(Isan, Tsan, add_connection)) return;
    for (int j = 0; j < num_cont; ++j) {
        uint32_t d = cont_gap(I.ivs[j], T, j, union_member);
        if (!d) continue;
        const cont_search_rec& r = contcodes[j];
        double w = static_cast<uint32_t>(r.weight);
        double len = r.len / 1000.0, dd = d / 1000.0;
        int code = EXT ? r.set_code : 0;
        if (!code) {
            double k = EXT && multik_is_on ? r.k : konk, f = EXT && multik_is_on ? r.factor : 1;
            sum += (fz(len + dd, 1, k, f) - fz(len, 1, k, f)) * w;
        } else if (code < 0x20000000) sum += dd * xdozolf_factor * w;
        else {
            sum += set_increase(code & 0xfffffff, dd * w);
            if (sum >= bound) return;
            continue;
        }
        if (sum > bound) return;
    }
    ichk.cost = sum;
    ichk.within_bound = 1;
}

}  // namespace

void chk_unpacked_steps_b(int x, int y, int mode)
{
    side I, T, Is, Ts;
    sides_of(x, y, mode, I, T, Is, Ts);
    unpacked_steps(I, T, Is, Ts, false);
}

void chk_unpacked_steps_a(int s, int a, int b)
{
    side I, T;
    sides_of_union(s, a, b, I, T);
    unpacked_steps(I, T, I, T, true);
}

void chk_unpacked_fit_zolf_b(int x, int y, int mode)
{
    side I, T, Is, Ts;
    sides_of(x, y, mode, I, T, Is, Ts);
    unpacked_fits<false>(I, T, Is, Ts, false);
}

void chk_unpacked_fit_zolf_a(int s, int a, int b)
{
    side I, T;
    sides_of_union(s, a, b, I, T);
    unpacked_fits<false>(I, T, I, T, true);
}

void chk_unpacked_fit_xzolf_b(int x, int y, int mode)
{
    side I, T, Is, Ts;
    sides_of(x, y, mode, I, T, Is, Ts);
    unpacked_fits<true>(I, T, Is, Ts, false);
}

void chk_unpacked_fit_xzolf_a(int s, int a, int b)
{
    side I, T;
    sides_of_union(s, a, b, I, T);
    unpacked_fits<true>(I, T, I, T, true);
}

int step_checker_widths(step_checker_width* out)
{
    int n = 0;
    out[n++] = {"32-bit", chk_insert_steps, chk_insert_steps_union};
    if (!(use_alt_bit_searches & 2) || !have_64bit_cells) return n;
    out[n++] = {"64-bit", chk_insert_steps64, chk_insert_steps_union64};
    if (cpu_runs_avx2()) out[n++] = {"AVX2", chk_insert_steps_avx2, chk_insert_steps_union_avx2};
    if (cpu_runs_avx512()) out[n++] = {"AVX-512", chk_insert_steps_avx512, chk_insert_steps_union_avx512};
    return n;
}

move_checker_fn plain_move_checker = nullptr;

void set_score_checkers()
{
    if (uniform_weights) {
        step_checker_width widths[4];
        const step_checker_width& widest = widths[step_checker_widths(widths) - 1];
        insert_checker = widest.single;
        insert_checker_union = widest.on_union;
        downpass_width passes[3];
        packed_downpass = passes[downpass_widths(passes) - 1].pass;
    } else if (!dozolf && !store_individual_weights) {
        insert_checker = chk_insert_steps_globwts;
        insert_checker_union = chk_insert_steps_union_globwts;
    } else if (!dozolf) {
        insert_checker = chk_insert_steps_indivwts;
        insert_checker_union = chk_insert_steps_union_indivwts;
    } else if (!xdozolf_stat) {
        insert_checker = chk_insert_fit_zolf;
        insert_checker_union = chk_insert_fit_union_zolf;
    } else {
        insert_checker = chk_insert_fit_xzolf;
        insert_checker_union = chk_insert_fit_union_xzolf;
    }
    if (!dozolf) {
        unpacked_checker = chk_unpacked_steps_b;
        unpacked_checker_union = chk_unpacked_steps_a;
        fill_onclip_diff = fill_onclip_diff_standard;
        relative_fit_difference = relative_fit_difference_standard;
    } else if (!xdozolf_stat) {
        unpacked_checker = chk_unpacked_fit_zolf_b;
        unpacked_checker_union = chk_unpacked_fit_zolf_a;
        fill_onclip_diff = fill_onclip_diff_zolf;
        relative_fit_difference = relative_fit_difference_zolf;
    } else {
        unpacked_checker = chk_unpacked_fit_xzolf_b;
        unpacked_checker_union = chk_unpacked_fit_xzolf_a;
        fill_onclip_diff = fill_onclip_diff_xxxzolfxxx;
        relative_fit_difference = relative_fit_difference_xxxzolfxxx;
    }
    reopt_avx512 = cpu_runs_avx512();
    sch_ands_on = user_wants_ands && (nc8 || nc16 || nc32) && uniform_weights;
    move_checker = plain_move_checker;
}
