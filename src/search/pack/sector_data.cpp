// Reduced data of a sector: the characters informative among the sector's
// terminals, their informative states only, re-packed into cells of the same
// layout as the full packed data (2-, 4- and 8-bit cells, 16- and 32-bit
// fields, step matrices, continuous characters, constraint pseudo-characters)
// and installed in the very globals the search uses, so that every routine of
// the engine runs on a sector unchanged. The full packed data are saved first
// and put back by debuf_reduced_data. The reduced score counts the steps of
// the kept characters inside the sector; under implied weighting each kept
// character carries its steps outside the sector (settle_outside_steps).
//
// Example: four terminals, one full 4-bit cell with two characters,
//        f0 (states 0-3)   f1 (states 0-3)
//   t0   {0}               {1}
//   t1   {1}               {1,2}
//   t2   {0,2}             {3}
//   t3   {1}               {1}
// f0: states present in two or more terminals {0,1}, no state common to all:
// kept with two informative states, recoded 0->1 1->2, in a 2-bit field; t2
// loses state 2 (it keeps 0). f1: state 1 is in t0, t1 and t3, and only state
// 1 is in two terminals: dropped. The reduced data are one 2-bit cell.
#include "search/pack/sector_data.h"
#include "data/data.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include <algorithm>
#include <cstring>

namespace {

// The full packed data while a sector's data are in force.
struct full_pack_state_rec {
    int ntax, hinod, step_lag, user_wants_ands, clustersize, maxclustnum, have_asymmetric;
    unsigned char sch_ands_on;
    double continuous_step_lag;
    int nc2, nc4, nc8, nc16, nc32, ncsan16, ncsan32, nc2cells, nc4cells, nc8cells, nc2_64, nc4_64, nc8_64;
    int have_64bit_cells, type32shift, san16shift, san32shift, char_cells;
    int num_packed_chars, non_sankoff_chars, num_sankoff_chars, totnc;
    int uniform_weights, store_individual_weights, have_unpacked, common_weight, num_cont;
    int numasym16, numasym32;
    int use_matconstraints, use_treeconstraints, use_constraints, cncpos, cncneg;
    uint32_t schmask_for_last, last_infomsk;
    int32_t* globwts;
    node_cluster_rec* clusmat;
    node_sets_rec* pem;
    node_sets16_rec* spem16;
    node_sets_rec* xpem32;
    node_sets16_rec* spemsan16;
    node_sets_rec* xpemsan32;
    cost_vectors_rec* wkcostmat;
    cont_node_rec* contmat;
    search_char_rec* indcc;
    cont_search_rec* contcodes;
    short* asymlist16;
    short* asymlist32;
    node_sets_rec* cpempos;
    node_sets_rec* cpemneg;
    int32_t* cpossteps;
    int32_t* cnegsteps;
    short* hardconst;
    short* hardconstis;
};

// Data rows: they describe the sector in force, so a level of user
// instructions saves them with the data set.
#define SECTOR_DATA_FILE_STATE(X, A) \
    X(data, full_pack_state_rec, F, {})        /* the saved full data */ \
    X(data, int, n_terms, 0)                   /* terminals of the reduced data being made */ \
    X(data, const short*, terms, nullptr)      /* their whole-tree nodes */ \
    X(data, int, stride, 2)                    /* cells of one reduced node block */ \
    X(data, int32_t*, origin, nullptr)         /* full record of each reduced record */ \
    X(data, const uint32_t**, term_down, nullptr) /* the full down cells of each terminal */ \
    X(data, int, keep_all_sankoff, 0)          /* the step matrices keep the full order and vectors */ \
    X(data, int, share_vectors, 0)             /* and the reduced nodes use the full internal nodes' vectors */ \
    X(data, int*, cont_origin_list, nullptr)   /* full continuous character of each kept one */
VUK_FILE_STATE(SECTOR_DATA_FILE_STATE)
#undef SECTOR_DATA_FILE_STATE

// The full record of step-matrix character j of the full data.
int full_sankoff_record(int j) { return F.non_sankoff_chars + j + (j >= F.ncsan16 && (F.ncsan16 & 1) ? 1 : 0); }

// Where a record of the full data has its field: cell, first bit, width.
struct old_field {
    int cell, bit, width;
};

old_field old_field_of(int r)
{
    if (r < F.num_packed_chars) {
        if (r < 16 * F.nc2) return {r / 16, 2 * (r % 16), 2};
        r -= 16 * F.nc2;
        if (r < 8 * (F.nc4 - F.nc2)) return {F.nc2 + r / 8, 4 * (r % 8), 4};
        r -= 8 * (F.nc4 - F.nc2);
        return {F.nc4 + r / 4, 8 * (r % 4), 8};
    }
    int r16 = r - F.num_packed_chars;
    if (r16 < F.nc16 + (F.nc16 & 1)) return {F.nc8 + r16 / 2, 16 * (r16 % 2), 16};
    if (r < F.non_sankoff_chars) return {F.type32shift + r - F.num_packed_chars - F.nc16 - (F.nc16 & 1), 0, 32};
    int j = r - F.non_sankoff_chars;
    if (j < F.ncsan16 + (F.ncsan16 & 1)) return {F.san16shift + j / 2, 16 * (j % 2), 16};
    return {F.san32shift + j - F.ncsan16 - (F.ncsan16 & 1), 0, 32};
}

uint32_t width_mask(int w) { return w == 32 ? 0xffffffffu : (1u << w) - 1; }

// State set of full record r at terminal t (all ones: missing).
uint32_t old_value(int t, int r)
{
    old_field f = old_field_of(r);
    return F.pem[terms[t]].down[f.cell] >> f.bit & width_mask(f.width);
}

// Size class of a Fitch field with p informative states.
int class_of(int p) { return p <= 2 ? 0 : p <= 4 ? 1 : p <= 8 ? 2 : p <= 16 ? 3 : 4; }

pack_form_rec* add_form(int r, int cls, uint32_t info)
{
    pack_form_rec& f = *pack_forms_end++;
    f = {};
    f.char_num = r;
    f.size_class = f.orig_class = cls;
    f.nfields = 1;
    f.copies = 1;
    f.form_weight = F.indcc[r].weight;
    f.info_states = static_cast<int32_t>(info);
    *arpacnc[cls] += 1;
    return &f;
}

// Fields of a full cell holding every bit (missing, or every state).
uint32_t full_fields(uint32_t v, int width)
{
    uint32_t t = v & v >> 1;
    if (width == 2) t &= 0x55555555u;
    else if (width == 4) t = t & t >> 2 & 0x11111111u;
    else t = t & t >> 2, t = t & t >> 4 & 0x01010101u;
    return t * width_mask(width);
}

// Bit-packed characters: a whole cell at a time, then the fields that may pass.
void informative_bitpacked()
{
    for (int k = 0; k < F.nc8; ++k) {
        int width = k < F.nc2 ? 2 : k < F.nc4 ? 4 : 8;
        uint32_t inter = 0xffffffffu, seen1 = 0, seen2 = 0;
        for (int t = 0; t < n_terms; ++t) {
            uint32_t v = term_down[t][k];
            inter &= v;
            v &= ~full_fields(v, width);
            seen2 |= seen1 & v;
            seen1 |= v;
        }
        if (!seen2) continue;
        int first = k < F.nc2 ? 16 * k : k < F.nc4 ? 16 * F.nc2 + 8 * (k - F.nc2)
                                                    : 16 * F.nc2 + 8 * (F.nc4 - F.nc2) + 4 * (k - F.nc4);
        uint32_t m = width_mask(width);
        for (int f = 0; f < 32 / width; ++f) {
            uint32_t info = seen2 >> (f * width) & m;
            int p = __builtin_popcount(info);
            if (p < 2 || (inter >> (f * width) & m)) continue;
            if (!F.indcc[first + f].min_steps) continue;
            add_form(first + f, class_of(p), info);
        }
    }
}

// 16- and 32-bit characters, one field at a time.
void informative_unpacked()
{
    for (int j = 0; j < F.nc16 + F.nc32; ++j) {
        int r = F.num_packed_chars + j + (j >= F.nc16 && (F.nc16 & 1) ? 1 : 0);
        uint32_t miss = j < F.nc16 ? 0xffffu : 0xffffffffu;
        uint32_t inter = miss, seen1 = 0, seen2 = 0;
        for (int t = 0; t < n_terms; ++t) {
            uint32_t v = old_value(t, r);
            inter &= v;
            if (v == miss) continue;
            seen2 |= seen1 & v;
            seen1 |= v;
        }
        int p = __builtin_popcount(seen2);
        if (p < 2 || inter) continue;
        int cls = class_of(p);
        if (cls == 4 && j < F.nc16) cls = 3;
        add_form(r, cls, seen2);
    }
}

// Star cost of step-matrix character j over the terminals: the least, over
// the states allowed as a centre, of the summed cost of joining every
// terminal to it (unbounded when no centre is allowed).
uint32_t star_cost(int j, const search_char_rec& s)
{
    int ns = s.num_states;
    uint32_t allowed = ns >= 32 ? 0xffffffffu : (1u << ns) - 1;
    auto zeros = [&](int t) {
        const uint16_t* c = F.wkcostmat[terms[t]].down_costs[j];
        uint32_t z = 0;
        for (int st = 0; st < ns; ++st)
            if (!c[st]) z |= 1u << st;
        return z;
    };
    if (s.root_fixed) allowed &= zeros(0);
    uint32_t best = 0xffffffffu;
    for (int c = 0; c < ns; ++c) {
        if (!(allowed >> c & 1)) continue;
        uint32_t sum = 0;
        for (int t = 0; t < n_terms && sum < best; ++t) {
            if (zeros(t) >> c & 1) continue;
            const uint16_t* tc = F.wkcostmat[terms[t]].down_costs[j];
            uint32_t least = 0xffffffffu;
            for (int r = 0; r < ns; ++r) {
                uint32_t v = static_cast<uint32_t>(static_cast<uint16_t>(s.cost_rows[c][r])) + tc[r];
                if (v < least) least = v;
            }
            sum += least;
        }
        if (sum < best) best = sum;
    }
    return best;
}

// Step-matrix characters. Informative ones are flagged in cost_unit. When
// nearly all are informative (three quarters of each width) or the arena is
// short, all of them stay, in their full order and cost vectors, those that
// cannot change the length among the terminals disabled (weight 0, every
// terminal missing); otherwise only the informative ones are kept.
void informative_stepmatrices()
{
    wiped_some_sankoff = 0;
    keep_all_sankoff = 0;
    pack_form_rec* first = pack_forms_end;
    int info16 = 0, info32 = 0;
    bool asym = false;
    for (int j = 0; j < F.num_sankoff_chars; ++j) {
        int r = full_sankoff_record(j);
        const search_char_rec& s = F.indcc[r];
        uint32_t all = s.num_states >= 32 ? 0xffffffffu : (1u << s.num_states) - 1;
        uint32_t inter = all;
        old_field f = old_field_of(r);
        for (int t = 0; t < n_terms; ++t) inter &= F.pem[terms[t]].down[f.cell] >> f.bit & width_mask(f.width);
        bool info = !(inter & all) && redsan_is_info(j, n_terms, s);
        pack_form_rec* form = add_form(r, j < F.ncsan16 ? 5 : 6, all);
        form->cost_unit = info;
        if (!info) continue;
        ++(j < F.ncsan16 ? info16 : info32);
        asym |= s.asymmetric != 0;
    }
    if (info16 >= 3 * F.ncsan16 / 4 && info32 >= 3 * F.ncsan32 / 4) keep_all_sankoff = 1;
    else {
        // The memory that reducing them takes: cost vectors of the kept
        // characters (each an array entry and its costs, both rounded to 8
        // bytes) for every array of the reduced nodes (down, final, branch
        // and, with asymmetric matrices, extra) and of the node clusters.
        // Keeping them all takes the full tree's vectors instead.
        uint64_t per_array = 8;
        for (pack_form_rec* f = first; f < pack_forms_end; ++f)
            if (f->cost_unit) per_array += 8 + ((2ull * F.indcc[f->char_num].num_states + 7) & ~7ull);
        uint64_t nodes = 2ull * static_cast<uint64_t>(n_terms) - 1;
        uint64_t arrays = nodes * (asym ? 4 : 3) + 2ull * static_cast<uint64_t>(F.maxclustnum);
        uint64_t need = arrays * per_array;
        if (vailram() < need + need / 4) keep_all_sankoff = 1;
    }
    if (keep_all_sankoff) return;
    pack_form_rec* out = first;
    for (pack_form_rec* f = first; f < pack_forms_end; ++f)
        if (f->cost_unit) *out++ = *f;
        else --*arpacnc[f->size_class];
    pack_forms_end = out;
}

// Continuous characters whose length can differ between trees of the terminals.
void informative_continuous(int* kept, int& nkept)
{
    nkept = 0;
    for (int j = 0; j < F.num_cont; ++j) {
        uint32_t lo_hi = 0, hi_lo = 0xffffffffu;
        bool any = false;
        for (int t = 0; t < n_terms; ++t) {
            uint32_t iv = F.contmat[terms[t]].down_iv[j];
            uint32_t lo = iv_lo(iv), hi = iv_hi(iv);
            if (lo == 0 && hi == 0xffff) continue;
            any = true;
            if (lo > lo_hi) lo_hi = lo;
            if (hi < hi_lo) hi_lo = hi;
        }
        if (!any) continue;
        uint32_t least = lo_hi > hi_lo ? lo_hi - hi_lo : 0;
        uint64_t star = ~0ull;
        for (int c = 0; c < n_terms; ++c) {
            uint32_t civ = F.contmat[terms[c]].down_iv[j];
            if (iv_lo(civ) == 0 && iv_hi(civ) == 0xffff) continue;
            for (uint32_t centre : {iv_lo(civ), iv_hi(civ)}) {
                uint64_t sum = 0;
                for (int t = 0; t < n_terms; ++t) {
                    uint32_t iv = F.contmat[terms[t]].down_iv[j];
                    uint32_t lo = iv_lo(iv), hi = iv_hi(iv);
                    if (lo == 0 && hi == 0xffff) continue;
                    if (centre > hi) sum += centre - hi;
                    else if (centre < lo) sum += lo - centre;
                }
                if (sum < star) star = sum;
            }
        }
        if (least < star) kept[nkept++] = j;
    }
}

// Weights of the reduced cells, as the full packing does them, over the
// non-step-matrix forms.
void weigh_reduced_cells()
{
    pack_form_rec* lim = pack_forms_end;
    while (lim > pack_forms && lim[-1].size_class >= 5) --lim;
    common_weight = lim > pack_forms ? pack_forms->form_weight : 1;
    bool uniform = true;
    for (pack_form_rec* f = pack_forms; f < lim; ++f)
        if (f->form_weight != common_weight) uniform = false;
    store_individual_weights = 0;
    uniform_weights = uniform;
    if (uniform || dozolf) {
        count_unweighted_cells();
        return;
    }
    if (!weight_classes_too_costly(static_cast<int>(lim - pack_forms))) return;
    nc2 = nc4 = nc8 = 0;
    for (pack_form_rec* f = pack_forms; f < lim; ++f) {
        f->size_class = f->orig_class;
        f->copies = 1;
        f->form_weight = F.indcc[f->char_num].weight;
        if (f->size_class <= 2) *arpacnc[f->size_class] += 1;
    }
    store_individual_weights = 1;
    count_unweighted_cells();
}

uint32_t* sector_cells_block() { return sch_zalloc<uint32_t>(stride); }

uint16_t** cost_vectors()
{
    uint16_t** v = sch_zalloc<uint16_t*>(num_sankoff_chars);
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int n = indcc[sankoff_record(j)].num_states;
        v[j] = sch_zalloc<uint16_t>(n > 0 ? n : 1);
    }
    return v;
}

// Writes one kept character into the reduced cells of every terminal.
void red_pressem(pack_form_rec* form, int cell, int bit, int record)
{
    int r = form->char_num;
    int cls = form->size_class;
    int width = arfldsz[cls];
    uint32_t miss = armiss[cls];
    int n = form->nfields * form->copies;
    const search_char_rec& o = F.indcc[r];
    uint32_t info = static_cast<uint32_t>(form->info_states);
    for (int i = 0; i < n; ++i) {
        search_char_rec& s = indcc[record + i];
        origin[record + i] = r;
        s.weight = cls <= 2 ? form->form_weight : o.weight;
        s.min_steps = o.min_steps;
        s.set_code = o.set_code;
        s.extra_steps = o.extra_steps;
        s.max_steps = o.max_steps;
        s.fit_table = o.fit_table ? o.fit_table : all_zero_fits;
        s.fitdiff_table = o.fitdiff_table ? o.fitdiff_table : all_zero_fits;
        s.k = o.k;
        s.factor = o.factor;
        if (cls >= 3) {
            s.cost_rows = o.cost_rows;
            s.asymmetric = o.asymmetric;
            s.root_fixed = o.root_fixed;
            s.num_states = o.num_states;
        }
        if (cls <= 2) globwts[cell + (bit + i * width) / 32] = form->form_weight;
    }
    int sanj = -1, fullj = -1;
    bool enabled = true;
    if (cls >= 5) {
        sanj = record - non_sankoff_chars - (cls == 6 && (ncsan16 & 1) ? 1 : 0);
        fullj = r - F.non_sankoff_chars - ((F.ncsan16 & 1) && r - F.non_sankoff_chars > F.ncsan16 ? 1 : 0);
        enabled = form->cost_unit != 0;
        if (!enabled) indcc[record].weight = 0;
        else if (o.asymmetric) have_asymmetric = 1;
        ++num_sankoff_chars;
    }
    // Codes of the informative states: the lowest becomes bit 0, and so on.
    uint32_t code[32];
    int rank = 0;
    for (int st = 0; st < 32; ++st) code[st] = cls >= 5 ? 1u << st : (info >> st & 1 ? 1u << rank++ : 0);
    old_field of = old_field_of(r);
    uint32_t oldmiss = width_mask(of.width);
    // The informative states are the lowest ones: their codes are themselves.
    bool same_codes = cls >= 5 || (info & (info + 1)) == 0;
    for (int t = 0; t < n_terms; ++t) {
        uint32_t v = term_down[t][of.cell] >> of.bit & oldmiss;
        bool missing = v == oldmiss || !enabled;
        if (cls >= 5) {
            uint16_t* dc = wkcostmat[t].down_costs[sanj];
            const cost_vectors_rec& w = F.wkcostmat[terms[t]];
            const uint16_t* oc = (share_vectors ? w.branch_costs : w.down_costs)[fullj];
            for (int st = 0; st < o.num_states; ++st) dc[st] = missing ? 0 : oc[st];
        } else if (!missing) {
            v &= info;
            if (!v) missing = true;
        }
        if (missing) continue;
        uint32_t value = v;
        if (!same_codes) {
            value = 0;
            for (uint32_t st = v; st; st &= st - 1) value |= code[__builtin_ctz(st)];
        }
        uint32_t* cells = pem[t].down;
        for (int i = 0; i < n; ++i) {
            int b = bit + i * width;
            uint32_t* c = &cells[cell + b / 32];
            *c = (*c & ~(miss << (b % 32))) | (value & miss) << (b % 32);
        }
    }
}

[[noreturn]] void no_room(int need, int have)
{
    int p = mem_slack_for_sectors + 100 * (need - have) / (have ? have : 1);
    myerr("Out of memory re-packing data for sectorial searches.\nIncrease slack for sectors to %i or more (with "
           "sect:slack %i), and try again",
           p, p);
}

// Re-packs one kind of constraint pseudo-characters: a group is kept when
// each of its two states is the only state of two terminals or more (and,
// for a negative group, it has no step outside the sector, where it is
// already broken whatever the sector's tree). Returns the used fields of
// the last word.
uint32_t red_re_pack_c(int& words, node_sets_rec*& recs, const node_sets_rec* full, const int32_t* counts)
{
    int W = words ? words : 1;
    node_sets_rec* nr = sch_zalloc<node_sets_rec>(hinod);
    for (int x = 0; x < hinod; ++x)
        nr[x] = {sch_zalloc<uint32_t>(W), sch_zalloc<uint32_t>(W), sch_zalloc<uint32_t>(W), sch_zalloc<uint32_t>(W),
                 nullptr};
    for (int t = 0; t < n_terms; ++t) memset(nr[t].down, 0xff, static_cast<size_t>(W) * 4);
    int used = 0;
    for (int w = 0; w < words; ++w)
        for (int f = 0; f < 16; ++f) {
            if (counts && counts[16 * w + f] >= 1) continue;
            int ones = 0, twos = 0;
            for (int t = 0; t < n_terms; ++t) {
                uint32_t v = full[terms[t]].down[w] >> (2 * f) & 3;
                ones += v == 1;
                twos += v == 2;
            }
            if (ones < 2 || twos < 2) continue;
            for (int t = 0; t < n_terms; ++t) {
                uint32_t v = full[terms[t]].down[w] >> (2 * f) & 3;
                uint32_t& c = nr[t].down[used / 16];
                c = (c & ~(3u << (2 * (used % 16)))) | v << (2 * (used % 16));
            }
            ++used;
        }
    words = (used + 15) / 16;
    recs = nr;
    uint32_t last = 0;
    for (int k = 0; k < (used % 16 ? used % 16 : 16); ++k) last |= 3u << (2 * k);
    return last;
}

}  // namespace

// The exact test of a step-matrix character: a tree of states joining the
// states the terminals require (each terminal's states of cost 0, or none
// when it can take any state as cheaply), grown from each allowed root by the
// cheapest placements and improved by local changes; its cost estimates the
// least cost of the character on any tree of the terminals.
namespace {

struct state_tree {
    const search_char_rec* s;
    int parent[34];
    uint32_t in;          // states in the tree
    uint32_t required;
    const uint32_t* sets; // each terminal's states of cost 0 (adjusted)
    int nsets;

    int32_t cost(int a, int b) const { return s->cost_rows[a][b]; }
    bool below(int w, int v) const
    {
        for (int a = w; a >= 0; a = parent[a])
            if (a == v) return true;
        return false;
    }
    // Removes unrequired states while that does not raise the cost.
    int32_t clip(int32_t current)
    {
        for (;;) {
            int bests = -1;
            int32_t best = 0;
            for (int st = 0; st < s->num_states; ++st) {
                if (!(in >> st & 1) || parent[st] < 0 || (required >> st & 1)) continue;
                bool removable = true;
                for (int t = 0; t < nsets && removable; ++t)
                    if ((sets[t] >> st & 1) && !(sets[t] & in & ~(1u << st))) removable = false;
                if (!removable) continue;
                int32_t c = 0;
                for (int w = 0; w < s->num_states; ++w) {
                    if (!(in >> w & 1) || parent[w] < 0 || w == st) continue;
                    c += cost(parent[w] == st ? parent[st] : parent[w], w);
                }
                if (bests < 0 || c < best) bests = st, best = c;
            }
            if (bests < 0 || current < best) return current;
            for (int w = 0; w < s->num_states; ++w)
                if ((in >> w & 1) && parent[w] == bests) parent[w] = parent[bests];
            in &= ~(1u << bests);
            parent[bests] = -1;
            current = best;
        }
    }
    int32_t rearrange(int32_t current)
    {
        for (bool changed = true; changed;) {
            changed = false;
            int32_t c = clip(current);
            if (c < current) current = c, changed = true;
            for (int v = 0; v < s->num_states; ++v) {
                if (!(in >> v & 1) || parent[v] < 0) continue;
                int p = parent[v];
                int g = parent[p];
                if (g >= 0 && cost(g, v) < cost(p, v)) {
                    current += cost(g, v) - cost(p, v);
                    parent[v] = g;
                    p = g;
                    changed = true;
                }
                for (int w = 0; w < s->num_states; ++w) {
                    if (!(in >> w & 1) || parent[w] != v) continue;
                    if (cost(w, v) + cost(p, w) < cost(v, w) + cost(p, v)) {
                        current += cost(w, v) + cost(p, w) - cost(v, w) - cost(p, v);
                        parent[w] = p;
                        parent[v] = w;
                        p = w;
                        changed = true;
                    }
                }
                int to = -1;
                for (int w = 0; w < s->num_states; ++w)
                    if ((in >> w & 1) && w != v && w != p && !below(w, v) && cost(w, v) < cost(p, v)) to = w;
                if (to >= 0) {
                    current += cost(to, v) - cost(p, v);
                    parent[v] = to;
                    changed = true;
                }
            }
        }
        return current;
    }
};

int32_t minredsank(state_tree& T, uint32_t root_allowed)
{
    const search_char_rec& s = *T.s;
    int ns = s.num_states;
    if (!T.required) return IMPOSSIBLE;
    int32_t least = 0x7fffffff;
    for (int r = 0; r < ns; ++r) {
        if (s.asymmetric && s.root_fixed && !(root_allowed >> r & 1)) continue;
        for (int& p : T.parent) p = -1;
        T.in = 1u << r;
        int32_t total = 0;
        for (int step = 1; step < ns; ++step) {
            int32_t best = IMPOSSIBLE;
            int bu = -1, bmode = 0, bv = -1;
            for (int u = 0; u < ns; ++u) {
                if (T.in >> u & 1) continue;
                bool req = T.required >> u & 1;
                int32_t ub = 0x7fffffff;
                int umode = 0, uv = -1;
                for (int v = 0; v < ns; ++v) {
                    if (!(T.in >> v & 1)) continue;
                    int p = T.parent[v];
                    if (p >= 0) {
                        int32_t c = T.cost(p, u) + T.cost(u, v) - T.cost(p, v);
                        if (c < ub) ub = c, umode = 1, uv = v;
                        if (req && T.cost(p, u) < ub) ub = T.cost(p, u), umode = 2, uv = v;
                    }
                    if (req && T.cost(v, u) < ub) ub = T.cost(v, u), umode = 3, uv = v;
                }
                if (ub < best) best = ub, bu = u, bmode = umode, bv = uv;
            }
            if (bu < 0 || best >= IMPOSSIBLE) break;
            total += best;
            T.in |= 1u << bu;
            if (bmode == 1) {
                T.parent[bu] = T.parent[bv];
                T.parent[bv] = bu;
            } else if (bmode == 2) T.parent[bu] = T.parent[bv];
            else T.parent[bu] = bv;
        }
        total = T.rearrange(total);
        if (total < least) least = total;
        if (!s.asymmetric && (T.required >> r & 1)) break;
    }
    return least;
}

}  // namespace

int redsan_is_info(int j, int n, const search_char_rec& s)
{
    uint32_t star = star_cost(j, s);
    if (s.set_code <= 0x0fffffff && star <= static_cast<uint32_t>(s.set_code)) return 0;
    if (saferedsan) return 1;
    int ns = s.num_states;
    char* himark = hisegis();
    uint32_t* sets = sch_hialloc<uint32_t>(n + 1);
    uint32_t required = 0;
    for (int t = 0; t < n; ++t) {
        const uint16_t* c = F.wkcostmat[terms[t]].down_costs[j];
        uint32_t z = 0;
        for (int st = 0; st < ns; ++st)
            if (!c[st]) z |= 1u << st;
        sets[t] = z;
        if (__builtin_popcount(z) >= 2) continue;
        // A terminal that some state reaches more cheaply through one of its
        // dearer states than its own cost says may take any state.
        bool any = false;
        for (int st = ns - 1; st >= 0 && !any; --st) {
            if (!c[st]) continue;
            for (int r = 0; r < ns && !any; ++r)
                if (!(z >> r & 1) && s.cost_rows[r][st] > c[st]) any = true;
        }
        if (any) sets[t] = ns >= 32 ? 0xffffffffu : (1u << ns) - 1;
        else required |= z;
    }
    state_tree T{};
    T.s = &s;
    T.required = required;
    T.sets = sets;
    T.nsets = n;
    int32_t least = minredsank(T, sets[0]);
    hiset(himark);
    if (least >= 0 && static_cast<uint32_t>(least) < star) return 1;
    wiped_some_sankoff = 1;
    return 0;
}

void debuf_reduced_data(int mode)
{
    if (!mode) {
        F = {ntax, hinod, step_lag, user_wants_ands, clustersize, maxclustnum, have_asymmetric, sch_ands_on,
             continuous_step_lag, nc2, nc4, nc8, nc16, nc32, ncsan16, ncsan32, nc2cells, nc4cells, nc8cells, nc2_64,
             nc4_64, nc8_64, have_64bit_cells, type32shift, san16shift, san32shift, char_cells, num_packed_chars,
             non_sankoff_chars, num_sankoff_chars, totnc, uniform_weights, store_individual_weights, have_unpacked,
             common_weight, num_cont, numasym16, numasym32, use_matconstraints, use_treeconstraints, use_constraints,
             cncpos, cncneg, schmask_for_last, last_infomsk, globwts, clusmat, pem, spem16, xpem32, spemsan16, xpemsan32, wkcostmat, contmat, indcc,
             contcodes, asymlist16, asymlist32, cpempos, cpemneg, cpossteps, cnegsteps, hardconst, hardconstis};
        full_pack_saved = 1;
        return;
    }
    if (mode == 2 || !full_pack_saved) {
        full_pack_saved = 0;
        return;
    }
    full_pack_saved = 0;
    ntax = F.ntax;
    hinod = F.hinod;
    step_lag = F.step_lag;
    user_wants_ands = F.user_wants_ands;
    clustersize = F.clustersize;
    maxclustnum = F.maxclustnum;
    have_asymmetric = F.have_asymmetric;
    sch_ands_on = F.sch_ands_on;
    continuous_step_lag = F.continuous_step_lag;
    nc2 = F.nc2, nc4 = F.nc4, nc8 = F.nc8, nc16 = F.nc16, nc32 = F.nc32;
    ncsan16 = F.ncsan16, ncsan32 = F.ncsan32;
    nc2cells = F.nc2cells, nc4cells = F.nc4cells, nc8cells = F.nc8cells;
    nc2_64 = F.nc2_64, nc4_64 = F.nc4_64, nc8_64 = F.nc8_64;
    have_64bit_cells = F.have_64bit_cells;
    type32shift = F.type32shift, san16shift = F.san16shift, san32shift = F.san32shift;
    char_cells = F.char_cells;
    num_packed_chars = F.num_packed_chars, non_sankoff_chars = F.non_sankoff_chars;
    num_sankoff_chars = F.num_sankoff_chars, totnc = F.totnc;
    uniform_weights = F.uniform_weights, store_individual_weights = F.store_individual_weights;
    have_unpacked = F.have_unpacked, common_weight = F.common_weight, num_cont = F.num_cont;
    numasym16 = F.numasym16, numasym32 = F.numasym32;
    use_matconstraints = F.use_matconstraints, use_treeconstraints = F.use_treeconstraints;
    use_constraints = F.use_constraints, cncpos = F.cncpos, cncneg = F.cncneg;
    schmask_for_last = F.schmask_for_last, last_infomsk = F.last_infomsk;
    globwts = F.globwts;
    clusmat = F.clusmat;
    pem = F.pem;
    spem16 = F.spem16, xpem32 = F.xpem32, spemsan16 = F.spemsan16, xpemsan32 = F.xpemsan32;
    wkcostmat = F.wkcostmat;
    contmat = F.contmat;
    indcc = F.indcc;
    contcodes = F.contcodes;
    asymlist16 = F.asymlist16, asymlist32 = F.asymlist32;
    cpempos = F.cpempos, cpemneg = F.cpemneg, cpossteps = F.cpossteps, cnegsteps = F.cnegsteps;
    hardconst = F.hardconst;
    hardconstis = F.hardconst;
    set_score_checkers();
    set_xpems();
}

int pack_reduced_data(int n)
{
    if (2 * n - 1 > hinod) myerr("Sector of %i terminals is too large for a tree of %i taxa", n, ntax);
    debuf_reduced_data(0);
    n_terms = n;
    terms = sectonod;
    char* himark = hisegis();
    term_down = sch_hialloc<const uint32_t*>(n + 1);
    for (int t = 0; t < n; ++t) term_down[t] = F.pem[terms[t]].down;
    pack_forms = pack_forms_end = sch_hialloc<pack_form_rec>(totnc + 1);
    for (int c = 0; c < 7; ++c) *arpacnc[c] = 0;
    // Which characters and states can change the length among the terminals.
    informative_bitpacked();
    informative_unpacked();
    int nonsan_forms = static_cast<int>(pack_forms_end - pack_forms);
    if (F.num_sankoff_chars) informative_stepmatrices();
    int* keptcont = sch_hialloc<int>(F.num_cont + 1);
    int nkeptcont = 0;
    informative_continuous(keptcont, nkeptcont);
    bool any_sankoff = false;
    for (pack_form_rec* f = pack_forms + nonsan_forms; f < pack_forms_end; ++f) any_sankoff |= f->cost_unit != 0;
    if (!nonsan_forms && !any_sankoff && !nkeptcont) {
        hiset(himark);
        debuf_reduced_data(1);
        return 0;
    }
    // The layout of the reduced cells.
    step_lag = 0;
    weigh_reduced_cells();
    choose_64bit_layout();
    char_cells = nc2cells + nc4cells + nc8cells + nc32 + (nc16 + 1) / 2 + ncsan32 + (ncsan16 + 1) / 2;
    num_packed_chars = 16 * nc2cells + 8 * nc4cells + 4 * nc8cells;
    non_sankoff_chars = num_packed_chars + nc16 + (nc16 & 1) + nc32;
    totnc = non_sankoff_chars + ncsan16 + (ncsan16 & 1) + ncsan32;
    if (totnc > packed_chars_alloc) no_room(totnc, packed_chars_alloc);
    if (char_cells > packed_cells_alloc) no_room(char_cells, packed_cells_alloc);
    // Node records of the reduced tree, its terminals all missing to start.
    ntax = n;
    hinod = 2 * n - 1;
    stride = (char_cells + 1) & ~1;
    if (stride < 2) stride = 2;
    have_asymmetric = 0;
    num_sankoff_chars = 0;
    bool asym = F.have_asymmetric != 0;
    // Small sectors take the node records kept apart for them.
    node_sets_rec* np;
    if (use_sectsch_priv_buf && sectsch_priv_buf && n <= sectsch_priv_bufsize && !asym) {
        np = sectsch_priv_buf;
        for (int x = 0; x < hinod; ++x)
            for (uint32_t* c : {np[x].down, np[x].final, np[x].down_union, np[x].up})
                memset(c, 0, static_cast<size_t>(stride) * 4);
    } else {
        np = sch_zalloc<node_sets_rec>(hinod);
        for (int x = 0; x < hinod; ++x)
            np[x] = {sector_cells_block(), sector_cells_block(), sector_cells_block(), sector_cells_block(),
                     asym ? sector_cells_block() : nullptr};
    }
    for (int x = 0; x < n; ++x) memset(np[x].down, 0xff, static_cast<size_t>(stride) * 4);
    pem = np;
    indcc = sch_zalloc<search_char_rec>(packed_chars_alloc + 1);
    for (int i = 0; i <= packed_chars_alloc; ++i) indcc[i].fit_table = indcc[i].fitdiff_table = all_zero_fits;
    globwts = sch_zalloc<int32_t>(packed_cells_alloc + 1);
    origin = sch_zalloc<int32_t>(packed_chars_alloc + 1);
    // Step-matrix characters kept whole take the cost vectors of the full
    // tree's root and internal nodes (node k those of node realntax + k),
    // whose sets are computed again when the sector is put back: the sector
    // then needs no memory for them. The terminals' vectors are read from a
    // working copy in their branch vectors, since a terminal may be one of
    // those internal nodes.
    share_vectors = keep_all_sankoff && F.wkcostmat && F.ntax + 2 * n - 1 <= F.hinod;
    if (share_vectors)
        for (int t = 0; t < n; ++t) {
            const cost_vectors_rec& w = F.wkcostmat[terms[t]];
            for (int j = 0; j < F.num_sankoff_chars; ++j)
                memcpy(w.branch_costs[j], w.down_costs[j],
                       2 * static_cast<size_t>(std::max<int>(F.indcc[full_sankoff_record(j)].num_states, 1)));
        }
    // Step-matrix records first get their state counts, so that the cost
    // vectors of every node can be made.
    if (ncsan16 + ncsan32) {
        num_sankoff_chars = ncsan16 + ncsan32;
        for (pack_form_rec* f = pack_forms + nonsan_forms; f < pack_forms_end; ++f) {
            int j = static_cast<int>(f - pack_forms) - nonsan_forms;
            indcc[sankoff_record(j)].num_states = F.indcc[f->char_num].num_states;
        }
        cost_vectors_rec* cv = sch_zalloc<cost_vectors_rec>(hinod);
        if (share_vectors)
            for (int x = 0; x < hinod; ++x) cv[x] = F.wkcostmat[F.ntax + x];
        else
            for (int x = 0; x < hinod; ++x)
                cv[x] = {cost_vectors(), cost_vectors(), cost_vectors(), asym ? cost_vectors() : nullptr};
        wkcostmat = cv;
        num_sankoff_chars = 0;
    }
    write_forms(0, red_pressem);
    hiset(himark);
    // Node clusters sized for the small tree.
    clustersize = std::max(8, std::min(clustersize, ntax / 10));
    {
        int m = std::min(std::max(clustersize, 8), 27);
        int q = hinod / (m - 7);
        q += q / 2;
        if (q < 25) q = 25;
        maxclustnum = std::min({q, ntax, maxclustnum});
    }
    if (ncsan16 + ncsan32 && !keep_all_sankoff) {
        // Other step matrices than the full data's: the node clusters get
        // cost vectors of their own, and the asymmetric ones are listed anew.
        node_cluster_rec* clus = sch_alloc<node_cluster_rec>(maxclustnum);
        memcpy(clus, clusmat, static_cast<size_t>(maxclustnum) * sizeof(node_cluster_rec));
        for (int k = 0; k < maxclustnum; ++k) {
            clus[k].san_vectors = cost_vectors();
            clus[k].saved_san_vectors = cost_vectors();
        }
        clusmat = clus;
        if (have_asymmetric) {
            numasym16 = numasym32 = 0;
            asymlist16 = sch_zalloc<short>(ncsan16 + 1);
            asymlist32 = sch_zalloc<short>(ncsan32 + 1);
            for (int j = 0; j < ncsan16 + ncsan32; ++j) {
                if (!indcc[sankoff_record(j)].asymmetric) continue;
                if (j < ncsan16) asymlist16[numasym16++] = static_cast<short>(j);
                else asymlist32[numasym32++] = static_cast<short>(j - ncsan16);
            }
        }
    }
    set_cell_boundaries();
    // Continuous characters kept.
    num_cont = nkeptcont;
    if (num_cont) {
        cont_node_rec* nm = sch_zalloc<cont_node_rec>(hinod + 1);
        for (int x = 0; x < hinod; ++x)
            nm[x] = {sch_zalloc<uint32_t>(num_cont), sch_zalloc<uint32_t>(num_cont),
                     sch_zalloc<uint32_t>(num_cont)};
        cont_search_rec* codes = sch_alloc<cont_search_rec>(num_cont);
        cont_origin_list = sch_alloc<int>(num_cont);
        memcpy(cont_origin_list, keptcont, static_cast<size_t>(num_cont) * sizeof(int));
        for (int j = 0; j < num_cont; ++j) {
            codes[j] = F.contcodes[keptcont[j]];
            for (int t = 0; t < n; ++t) nm[t].down_iv[j] = F.contmat[terms[t]].down_iv[keptcont[j]];
        }
        contmat = nm;
        contcodes = codes;
    }
    have_unpacked = nc16 + num_cont + nc32 + ncsan16 + ncsan32;
    // Constraint pseudo-characters, for the groups the sector can still change.
    if (use_matconstraints) {
        if (cncpos) schmask_for_last = red_re_pack_c(cncpos, cpempos, F.cpempos, nullptr);
        if (cncneg) last_infomsk = red_re_pack_c(cncneg, cpemneg, F.cpemneg, F.cnegsteps);
        cpossteps = sch_zalloc<int32_t>(16 * (cncpos + 1));
        cnegsteps = sch_zalloc<int32_t>(16 * (cncneg + 1));
        if (!cncpos && !cncneg) use_matconstraints = 0;
        use_constraints = use_matconstraints || use_treeconstraints;
    }
    // Node views of the unpacked regions.
    if (nc16 && !spem16) spem16 = sch_zalloc<node_sets16_rec>(hinod);
    if (nc32 && !xpem32) xpem32 = sch_zalloc<node_sets_rec>(hinod);
    if (!nc16) spem16 = nullptr;
    if (!nc32) xpem32 = nullptr;
    if (!ncsan16) spemsan16 = nullptr;
    if (!ncsan32) xpemsan32 = nullptr;
    set_xpems();
    step_lag = 0;
    continuous_step_lag = 0;
    user_wants_ands = 0;
    sch_ands_on = 0;
    if (dozolf) {
        uniform_weights = 0;
        store_individual_weights = 1;
    }
    set_score_checkers();
    return 1;
}

void settle_outside_steps(const int32_t* counts, const int32_t* lengths, const double* set_sums, short* tree)
{
    if (!dozolf) return;
    bool sets = xdozolf_stat && xdozolf_numpacksets && set_sums;
    if (sets)
        for (int s = 0; s < xdozolf_numpacksets; ++s) xdozolf_setlist[s].basehomo_red = 0;
    schoptimize(tree, sch_score);
    for (int i = 0; i < totnc; ++i) {
        if (!record_counts(i)) continue;
        indcc[i].extra_steps += counts[origin[i]] - indcc[i].steps;
    }
    for (int j = 0; j < num_cont; ++j) contcodes[j].extra_len += lengths[cont_origin_list[j]] - contcodes[j].len;
    if (!sets) return;
    schoptimize(tree, sch_score);
    for (int s = 0; s < xdozolf_numpacksets; ++s) xdozolf_setlist[s].basehomo_red = set_sums[s] - xdozolf_setlist[s].H;
}

