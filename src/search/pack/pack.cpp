// Packing the active data for a search: classification of the characters,
// uninformative states, weight classes and rebalancing of the cell counts,
// recoding of the states and writing of every terminal's cells, and the
// conversion of the trees in memory to search numbering. The per-node buffers
// beyond the terminals are allocated by final_search_mem (schmem.cpp).
//
// Worked example. Six taxa, outgroup A, four characters, uniform weights,
// the 64-bit option on:
//
//          c0  c1  c2  c3        c0 binary; c1 non-additive, state 2 only in F;
//      A    0   0   0   0        c2 additive 0-2; c3 non-additive 0-2.
//      B    0   0   0   0
//      C    1   0   1   1        c1: state 2 is in one taxon only, so it is
//      D    1   1   2   1        uninformative and taken out: F's entry becomes
//      E    1   1   2   2        empty, adds one step to step_lag and is packed
//      F    0   2   1   2        as missing; c1 keeps 2 states (class 0).
//
// Classes: c0, c1 one 2-bit field each, c2 two binary fields (2-bit), c3 a
// 4-bit field. Rebalancing finds 4 leftover 2-bit fields and room for 7 more
// fields in the half-used 4-bit cell, and moves c2, c1, c0 (walking back) into
// the 4-bit class: one cell holds everything (nc2cells 0, nc4cells 1). The
// 64-bit option rounds nc4cells to 2: cell 1 is all-missing padding.
// Fields of cell 0, field f at bits 4f..4f+3, in form order: f0 c0, f1 c1,
// f2-f3 c2, f4 c3, f5-f7 empty. Codes: c0 0->1 1->2; c1 0->1 1->2; c2 state
// s -> (2-s) fields in binary state 0 (value 1), the rest in binary state 1
// (value 2): 0 -> 1,1  1 -> 1,2  2 -> 2,2; c3 0->1 1->2 2->4.
//
//          f7 f6 f5 f4 f3 f2 f1 f0    cell 0        cell 1
//      A    F  F  F  1  1  1  1  1    0xFFF11111    0xFFFFFFFF
//      B    F  F  F  1  1  1  1  1    0xFFF11111    0xFFFFFFFF
//      C    F  F  F  2  2  1  1  2    0xFFF22112    0xFFFFFFFF
//      D    F  F  F  2  2  2  2  2    0xFFF22222    0xFFFFFFFF
//      E    F  F  F  4  2  2  2  2    0xFFF42222    0xFFFFFFFF
//      F    F  F  F  4  2  1  F  1    0xFFF421F1    0xFFFFFFFF
//
// Records 0-7 follow the fields of cell 0 (5-7 empty, min_steps 0), 8-15
// those of cell 1; min_steps: c0 1, c1 1 (2, lowered for F), c2 1 and 1, c3 2.
#include "data/costs.h"
#include "data/data.h"
#include "data/minmax.h"
#include "data/scorebound.h"
#include "optim/collapse.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/handovers.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/loop.h"
#include "shell/progress.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treemodel.h"
#include <cstring>

#define PACK_FILE_STATE(X, A) \
    X(state, int, classified_chars, 0)                       /* characters whose length slot holds the real weight */ \
    A(state, int, class_cell_base, [7], {})                  /* cell of the base of each size class */ \
    A(state, int, class_record_base, [7], {})                /* record of the base of each size class */
VUK_FILE_STATE(PACK_FILE_STATE)
#undef PACK_FILE_STATE

static bool pack_sector_run() { return slave_running_a_sector || ss_recurse_level > 0; }



void real_wt_reset()
{
    if (!weights_multiplied) return;
    weights_multiplied = 0;
    if (!charcodes) return;
    int n = classified_chars < nc ? classified_chars : nc;
    for (int c = 0; c < n; ++c) charcodes[c].weight = charcodes[c].steps;
}

int islikefitch(int c)
{
    charcode_rec& r = charcodes[c];
    r.sankoff = 1;
    if (doautowt) return 0;
    if (xdozolf_stat && dozolf && xdozolf_fixwt_user && xdozolf_fixwt_user[c]) return 0;
    if (pack_sector_run()) return 0;
    uint32_t present = r.present;
    if (__builtin_popcount(present) < 2) return 0;
    int a = lowest_state(present);
    int b = lowest_state(present & ~(1u << a));
    int cost = r.costs[a][b];
    if (r.costs[b][a] != cost) return 0;
    // With two present states too, an absent state may be a cheaper way
    // between them (costs 0>1 1 and 0>2 2 beside 1/2 5: a node in state 0
    // joins 1 and 2 for 3): the character is then not like a Fitch one.
    int npresent = __builtin_popcount(present);
    int ns = r.nstates;
    for (int i = 0; i < ns; ++i)
        for (int j = i + 1; j < ns; ++j) {
            bool pi = present >> i & 1, pj = present >> j & 1;
            if (!pi && !pj) continue;
            int cij = r.costs[i][j], cji = r.costs[j][i];
            if (pi && pj) {
                if (cij != cost || cji != cost) return 0;
            } else {
                int m = cij < cji ? cij : cji;
                if (npresent * m < (npresent - 1) * cost) return 0;
            }
        }
    if (cost <= 0) return 0;
    r.sankoff = 2;
    return cost;
}

static bool wants_all_states()
{
    collapse_rule r = current_collapsing_rule();
    return (r == collapse_amb || r == collapse_rule3) && !doautowt && !pack_sector_run();
}

bool pack_is_stale_for_collapsing()
{
    return schtag && !pack_sector_run() && (pack_keeps_all_states != 0) != wants_all_states();
}

void check_uninformative_states()
{
    for (int c = 0; c < nc; ++c) uninf_states[c] = 0;
    if (pack_keeps_all_states) return;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.active || r.cont || r.type == LANDMARK_TYPE) continue;
        if (r.minsteps == r.maxsteps || !r.weight || r.sankoff) continue;
        uint32_t x = r.present ^ r.shared;
        if (!r.additive) {
            uninf_states[c] = x;
            r.present &= ~x;
            continue;
        }
        if (dozolf && r.extra) continue;
        if (!x || !r.present) continue;
        uint32_t removed = 0;
        int hi = highest_state(r.present), lo = lowest_state(r.present);
        if (hi == highest_state(x)) removed |= 1u << hi;
        if (lo == lowest_state(x) && lo != hi) removed |= 1u << lo;
        uninf_states[c] = removed;
        r.present &= ~removed;
    }
}

// Class of a set of p recoded states of a Fitch field.
static int fitch_class(int p)
{
    if (p <= 2) return 0;
    if (p <= 4) return 1;
    if (p <= 8) return 2;
    if (p <= 16) return 3;
    return 4;
}

// Classifies one character: a pack form when informative, else its constant steps.
static void classify(int c)
{
    charcode_rec& r = charcodes[c];
    int w = r.weight;
    r.steps = w;
    classified_chars = c + 1;
    if (!w || !r.active || r.type == LANDMARK_TYPE) return;
    bool keep = pack_keeps_all_states != 0;
    if (r.cont) {
        if (!slave_running_a_sector && r.contmin == r.contmax && !(keep && r.contmax > 0)) {
            ++true_num_cont;
            continuous_step_lag += r.contmin * w;
        } else {
            ++num_cont;
            ++true_num_cont;
        }
        return;
    }
    // a character of one state has the same final sets everywhere
    keep = keep && __builtin_popcount(r.present) > 1;
    if (!r.sankoff) {
        if (r.minsteps == r.maxsteps && !keep) {
            step_lag += r.maxsteps * w;
            return;
        }
    } else if (!(static_cast<uint32_t>(r.minsteps) < static_cast<uint32_t>(r.maxsteps))) {
        // An approximate minimum can meet the maximum while some tree is
        // shorter than the bush: such a character stays in the cells.
        r.minsteps = r.maxsteps;
        if (sankoff_min_exact(r) && !keep) {
            step_lag += r.maxsteps * w;
            return;
        }
    }
    pack_form_rec& f = pack_forms[nform++];
    f.char_num = c;
    f.nfields = 1;
    f.copies = 1;
    f.form_weight = w;
    f.cost_unit = 0;
    f.info_states = 0;
    uint32_t present = r.present;
    int p = __builtin_popcount(present);
    int span = present ? highest_state(present) - lowest_state(present) : 1;
    if (span < 1) span = 1;
    int cls;
    if (!r.sankoff) {
        if (r.nstates < 3) cls = 0;
        else if (r.additive) {
            cls = 0;
            f.nfields = span;
        } else cls = fitch_class(p);
    } else {
        int u = islikefitch(c);
        if (u > 0 && !dozolf) {
            r.weight = w * u;
            f.form_weight = w * u;
            if (u > 1) weights_multiplied = 1;
            cls = r.nstates > 2 ? fitch_class(p) : 0;
        } else if (u > 0 && static_cast<uint32_t>(u) <= r.mincost && dozolf) {
            f.cost_unit = u;
            cls = r.nstates > 2 ? fitch_class(p) : 0;
        } else if (r.cstree) {
            cls = 0;
            f.nfields = span;
        } else cls = present && highest_state(present) <= 15 ? 5 : 6;
    }
    f.size_class = f.orig_class = cls;
    *arpacnc[cls] += f.nfields;
}

bool weight_classes_too_costly(int nforms)
{
    int F2 = nc2, F4 = nc4, F8 = nc8;
    for (int k = 0; k < 3; ++k) {
        ar_wtclass[k].first = ar_wtclass[k].end = hi_alloc<uint32_t>(bytes_of(nforms + 1, 1));
        ar_wtclass[k].counts = hi_alloc<uint32_t>(bytes_of(nforms + 1, 1));
    }
    check_weight_classes();
    nc2cells = process_weight_class(0);
    nc4cells = process_weight_class(1);
    nc8cells = process_weight_class(2);
    int plain = (F2 + 15) / 16 + (F4 + 7) / 8 + (F8 + 3) / 4;
    int Q = nc2cells + nc4cells + nc8cells;
    return Q && plain * 100 / Q < 66;
}

void check_weight_classes()
{
    for (int k = 0; k < 3; ++k) {
        ar_wtclass[k].end = ar_wtclass[k].first;
        artotal_wt_classes[k] = 0;
    }
    for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f) {
        if (f->size_class > 2) continue;
        weight_class_list_rec& l = ar_wtclass[f->size_class];
        uint32_t* e = l.first;
        while (e < l.end && *e != static_cast<uint32_t>(f->form_weight)) ++e;
        if (e == l.end) {
            *l.end++ = static_cast<uint32_t>(f->form_weight);
            l.counts[e - l.first] = 0;
            ++artotal_wt_classes[f->size_class];
        }
        l.counts[e - l.first] += static_cast<uint32_t>(f->nfields);
    }
}

static uint32_t* count_of(weight_class_list_rec& l, int w)
{
    for (uint32_t* e = l.first; e < l.end; ++e)
        if (*e == static_cast<uint32_t>(w)) return &l.counts[e - l.first];
    return nullptr;
}

int process_weight_class(int c)
{
    weight_class_list_rec& l = ar_wtclass[c];
    if (l.first == l.end) {
        *arpacnc[c] = 0;
        return 0;
    }
    int nf = arnumflds[c];
    for (uint32_t* e = l.first; e < l.end; ++e) {
        int w = static_cast<int>(*e);
        uint32_t& n = l.counts[e - l.first];
        int rem = static_cast<int>(n % static_cast<uint32_t>(nf));
        if (!rem) continue;
        for (int d = 2; d <= w && rem > 0; ++d) {
            if (w % d) continue;
            uint32_t* m = count_of(l, w / d);
            if (!m || !*m) continue;
            int freeslots = nf - static_cast<int>(*m % static_cast<uint32_t>(nf));
            if (freeslots < d) continue;
            for (pack_form_rec* f = pack_forms; f < pack_forms_end && rem > 0; ++f) {
                if (f->size_class != c || f->form_weight != w || f->copies != 1) continue;
                if (f->nfields > rem || f->nfields * d > freeslots) continue;
                f->copies = d;
                f->form_weight = w / d;
                n -= static_cast<uint32_t>(f->nfields);
                *m += static_cast<uint32_t>(f->nfields * d);
                rem -= f->nfields;
                freeslots -= f->nfields * d;
            }
        }
        if (rem > 0 && c < 2) {
            weight_class_list_rec& next = ar_wtclass[c + 1];
            uint32_t* mn = count_of(next, w);
            if (mn) {
                int nfn = arnumflds[c + 1];
                int freen = nfn - static_cast<int>(*mn % static_cast<uint32_t>(nfn));
                if (rem <= freen)
                    for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f) {
                        if (f->size_class != c || f->form_weight != w || f->copies >= 2) continue;
                        if (f->nfields > freen || f->nfields > rem) continue;
                        f->size_class = c + 1;
                        rem -= f->nfields;
                        freen -= f->nfields;
                        *mn += static_cast<uint32_t>(f->nfields);
                        n -= static_cast<uint32_t>(f->nfields);
                    }
            }
        }
    }
    int fields = 0, cells = 0;
    for (uint32_t* e = l.first; e < l.end; ++e) {
        uint32_t n = l.counts[e - l.first];
        fields += static_cast<int>(n);
        cells += static_cast<int>((n + static_cast<uint32_t>(nf) - 1) / static_cast<uint32_t>(nf));
    }
    *arpacnc[c] = fields;
    return cells;
}

void count_unweighted_cells()
{
    int r4 = nc4 % 8;
    int r2 = nc2 % 16;
    if (nc2 > 0 && nc4 > 0 && r2 > 0 && r2 <= 8 - r4) {
        for (pack_form_rec* f = pack_forms_end - 1; f >= pack_forms && r2 > 0; --f) {
            if (f->size_class != 0 || f->nfields > 8 - r4) continue;
            f->size_class = 1;
            nc2 -= f->nfields;
            nc4 += f->nfields;
            r2 -= f->nfields;
            r4 += f->nfields;
        }
    } else if (nc4 > 0 && nc8 > 0 && r4 > 0 && r4 <= 4 - nc8 % 4) {
        int moved = 0;
        for (pack_form_rec* f = pack_forms_end - 1; f >= pack_forms && moved < r4; --f) {
            if (f->size_class != 1) continue;
            f->size_class = 2;
            nc4 -= f->nfields;
            nc8 += f->nfields;
            moved += f->nfields;
        }
    }
    nc2cells = (nc2 + 15) / 16;
    nc4cells = (nc4 + 7) / 8;
    nc8cells = (nc8 + 3) / 4;
}

static int cells_of_all_classes()
{
    return nc2cells + nc4cells + nc8cells + nc32 + (nc16 + 1) / 2 + ncsan32 + (ncsan16 + 1) / 2;
}

// Weighting of the cells: uniform, weight classes, or individual weights.
static void weigh_cells()
{
    common_weight = pack_forms < pack_forms_end ? charcodes[pack_forms->char_num].weight : 1;
    bool uniform = true;
    for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f)
        if (charcodes[f->char_num].weight != common_weight) uniform = false;
    store_individual_weights = 0;
    if (uniform) {
        uniform_weights = 1;
        count_unweighted_cells();
        return;
    }
    uniform_weights = 0;
    if (dozolf) {
        count_unweighted_cells();
        return;
    }
    if (!weight_classes_too_costly(nform)) return;
    nc2 = nc4 = nc8 = 0;
    for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f) {
        if (f->size_class > 2 && f->orig_class > 2) continue;
        f->size_class = f->orig_class;
        f->copies = 1;
        f->form_weight = charcodes[f->char_num].weight;
        if (f->size_class <= 2) *arpacnc[f->size_class] += f->nfields;
    }
    store_individual_weights = 1;
    count_unweighted_cells();
}

// Codes of the states of character c: con_cha[s] for every state s.
int fill_con_cha(uint32_t states, int c, int nfields)
{
    charcode_rec& r = charcodes[c];
    memset(con_cha, 0, sizeof con_cha);
    if (r.sankoff && r.cstree) {
        const uint32_t* codes = recode_cstree(&r);
        memcpy(con_cha, codes, sizeof con_cha);
        return nfields;
    }
    if (r.sankoff) {
        for (int s = 0; s < 32; ++s) con_cha[s] = 1u << s;
        return 1;
    }
    if (r.additive && states) {
        int lo = lowest_state(states), hi = highest_state(states);
        for (int s = lo; s <= hi; ++s)
            if (states >> s & 1) con_cha[s] = static_cast<uint32_t>(nfields - (s - lo));
        return hi - lo;
    }
    int rank = 0;
    for (int s = 0; s < 32; ++s)
        if (states >> s & 1) con_cha[s] = 1u << rank++;
    return 1;
}

static void class_bases()
{
    class_cell_base[0] = 0;
    class_cell_base[1] = nc2cells;
    class_cell_base[2] = nc2cells + nc4cells;
    class_cell_base[3] = class_cell_base[2] + nc8cells;
    class_cell_base[4] = class_cell_base[3] + (nc16 + 1) / 2;
    class_cell_base[5] = class_cell_base[4] + nc32;
    class_cell_base[6] = class_cell_base[5] + (ncsan16 + 1) / 2;
    class_record_base[0] = 0;
    class_record_base[1] = 16 * nc2cells;
    class_record_base[2] = class_record_base[1] + 8 * nc4cells;
    class_record_base[3] = class_record_base[2] + 4 * nc8cells;
    class_record_base[4] = class_record_base[3] + nc16 + (nc16 & 1);
    class_record_base[5] = class_record_base[4] + nc32;
    class_record_base[6] = class_record_base[5] + ncsan16 + (ncsan16 & 1);
}

[[noreturn]] static void packing_overflow()
{
    errmsg("Internal error packing data: fields beyond the cells allocated");
}

uint32_t uninformative_reduced(int c, uint32_t v, int* steps)
{
    const charcode_rec& r = charcodes[c];
    uint32_t u = uninf_states[c];
    *steps = 0;
    if (v == MISSING || !(v & u)) return v;
    if (!r.additive) {
        uint32_t left = v & ~u;
        if (left) return left;
        *steps = 1;
        return MISSING;
    }
    uint32_t removed = v & u;
    uint32_t rest = v & ~removed;
    uint32_t present = r.present;
    if (!present) return MISSING;
    if (removed < present && highest_state(removed) < lowest_state(present)) {
        int lo = lowest_state(present);
        if (!rest) *steps = lo - highest_state(removed);
        return rest | (1u << lo);
    }
    int hi = highest_state(present);
    if (!rest) *steps = lowest_state(removed) - hi;
    return rest | (1u << hi);
}

// Removes the uninformative states of character c from entry v; returns the
// entry to pack (MISSING when nothing is left), adding to step_lag and
// lowering the minimum m as the states require.
static uint32_t drop_uninformative(int c, uint32_t v, int& m)
{
    int steps = 0;
    uint32_t left = uninformative_reduced(c, v, &steps);
    step_lag += charcodes[c].steps * steps;
    if (left == MISSING && !charcodes[c].additive) --m;
    return left;
}

void pressem(pack_form_rec* form, int cell, int bit, int record)
{
    int c = form->char_num;
    charcode_rec& r = charcodes[c];
    int cls = form->size_class;
    int width = arfldsz[cls];
    uint32_t miss = armiss[cls];
    int n = form->nfields * form->copies;
    if (record < 0 || record + n > totnc) packing_overflow();
    if (cell < 0 || cell + (bit + n * width - 1) / 32 >= char_cells) packing_overflow();
    packed_place[c] = {cell, bit, record, cls, form->nfields, form->copies};
    bool stepmatrix_as_fitch = r.sankoff && !r.cstree && cls < 5;
    if (stepmatrix_as_fitch) {
        unsigned char additive = r.additive;
        r.additive = 0;
        r.sankoff = 0;
        fill_con_cha(r.present, c, form->nfields);
        r.additive = additive;
        r.sankoff = 1;
    } else fill_con_cha(r.present, c, form->nfields);
    bool additive = r.additive && !r.sankoff;
    bool cstree = r.sankoff && r.cstree && cls < 5;
    int set_code = 0;
    if (xdozolf_stat && dozolf) {
        if (xdozolf_fixwt_user && xdozolf_fixwt_user[c]) set_code = 0x10000001;
        if (xdozolf_isinset_true && xdozolf_isinset_true[c] >= 0) set_code = 0x30000000 + xdozolf_isinset_true[c];
    }
    double k = konk, factor = 1.0;
    if (multik_is_on) charcode_concavity(c, &k, &factor);
    double* fit_table = all_zero_fits;
    double* fitdiff_table = all_zero_fits;
    if (multik_is_on && cls < 5 && !(set_code & 0x20000000)) multik_fitalloc(&fit_table, c, &fitdiff_table);
    int m;
    if (cls == 0) m = pack_sector_run() ? r.minsteps : 1;
    else if (cls <= 2) m = r.additive ? 1 : r.minsteps;
    else m = r.minsteps;
    if (cls <= 2 && form->cost_unit) m = r.minsteps / form->cost_unit;
    int sanj = -1;
    for (int i = 0; i < n; ++i) {
        search_char_rec& s = indcc[record + i];
        s.extra_steps = r.extra;
        s.weight = cls <= 2 ? form->form_weight : r.weight;
        if (set_code) s.set_code = set_code;
        s.k = k;
        s.factor = factor;
        s.fit_table = fit_table;
        s.fitdiff_table = fitdiff_table;
        if (cls == 0) s.min_steps = m;
        if (cls <= 2) globwts[cell + (bit + i * width) / 32] = form->form_weight;
    }
    if (cls >= 3) {
        search_char_rec& s = indcc[record];
        if (cls >= 5) {
            s.num_states = static_cast<int8_t>(r.nstates);
            s.cost_rows = r.costs;
            s.asymmetric = r.asym;
            if (r.asym) have_asymmetric = 1;
            s.root_fixed = r.ancfixed;
            if (!set_code) s.set_code = static_cast<int32_t>(r.mincost);
            sanj = record - non_sankoff_chars;
            if (cls == 6 && (ncsan16 & 1)) --sanj;
            if (sanj < 0 || sanj >= ncsan16 + ncsan32) packing_overflow();
            for (int t = 0; t < ntax; ++t)
                costmat[t].down_costs[sanj] = lo_alloc<uint16_t>(bytes_of(r.nstates > 0 ? r.nstates : 1, 1));
        }
        s.min_steps = r.minsteps;
    }
    uint32_t stmask = cls >= 5 ? (r.nstates >= 32 ? 0xffffffffu : (1u << r.nstates) - 1) : 0xffffffffu;
    for (int t = 0; t < ntax; ++t) {
        uint32_t v = cellof(backfrompack[t], c);
        uint32_t* cells = pembas[t].down;
        if (v != MISSING && uninf_states[c]) v = drop_uninformative(c, v, m);
        if (v != MISSING && cls >= 5) {
            v &= stmask;
            if (!v) v = MISSING;
        }
        if (cls >= 5) {
            // A sector's data give each taxon its own cost vector.
            uint16_t* dc = costmat[t].down_costs[sanj];
            const uint16_t* given =
                pack_sector_run() && cost_matrix && cost_matrix[c] ? costvec(c, backfrompack[t]) : nullptr;
            for (int s = 0; s < r.nstates; ++s)
                dc[s] = given ? given[s] : v == MISSING || (v >> s & 1) ? 0 : IMPOSSIBLE;
        }
        if (v == MISSING) continue;
        for (int i = 0; i < n; ++i) {
            int b = bit + i * width;
            cells[cell + b / 32] &= ~(miss << (b % 32));
        }
        for (uint32_t states = v; states; states &= states - 1) {
            int st = lowest_state(states);
            uint32_t code = con_cha[st];
            for (int i = 0; i < n; ++i) {
                uint32_t value;
                if (additive) value = i / form->copies < static_cast<int>(code) ? 1u : 2u;
                else if (cstree) value = code >> (i % form->nfields) & 1 ? 2u : 1u;
                else value = code;
                int b = bit + i * width;
                cells[cell + b / 32] |= (value & miss) << (b % 32);
            }
        }
    }
    if (cls >= 1 && cls <= 4)
        for (int i = 0; i < n; ++i) indcc[record + i].min_steps = m;
    if (cls >= 5) {
        ++num_sankoff_chars;
        if (!r.asym) indcc[record].root_fixed = 0;
    }
    if (xdozolf_stat && dozolf && set_code >= 0x30000000 && form->cost_unit) indcc[record].weight *= form->cost_unit;
    if (multik_is_on && !(set_code & 0x10000000))
        for (int i = 0; i < n; ++i) indcc[record + i].max_steps = r.maxsteps;
}

// Writes every pack form into its fields, in the order of the weighting in
// force, through press (pressem, or the writer of a sector's reduced data).
void write_forms(int progress, press_fn press)
{
    class_bases();
    int done = 0;
    auto report = [&] {
        if (progress) dildit(done, nform, "Packing data");
        ++done;
    };
    int used[7] = {0, 0, 0, 0, 0, 0, 0};
    bool classes = !uniform_weights && !store_individual_weights && !dozolf;
    int first_generic = 0;
    if (classes) {
        first_generic = 3;
        for (int c = 0; c < 3; ++c) {
            weight_class_list_rec& l = ar_wtclass[c];
            int nf = arnumflds[c], width = arfldsz[c];
            int cell = class_cell_base[c], record = class_record_base[c], pos = 0;
            for (uint32_t* e = l.first; e < l.end; ++e) {
                if (pos) {
                    ++cell;
                    record += nf - pos;
                    pos = 0;
                }
                for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f) {
                    if (f->size_class != c || static_cast<uint32_t>(f->form_weight) != *e) continue;
                    report();
                    press(f, cell, pos * width, record);
                    int fields = f->nfields * f->copies;
                    record += fields;
                    pos += fields;
                    cell += pos / nf;
                    pos %= nf;
                }
            }
        }
    }
    for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f) {
        int c = f->size_class;
        if (c < first_generic) continue;
        report();
        int nf = arnumflds[c];
        int n = used[c];
        press(f, class_cell_base[c] + n / nf, (n % nf) * arfldsz[c], class_record_base[c] + n);
        used[c] += f->nfields * f->copies;
    }
    if (progress) erdil();
}

// Search numbering of the active taxa and of the internal nodes.
static void make_search_numbering()
{
    gotopack = static_cast<short*>(fulloram(bytes_of(nodz + 1, sizeof(short))));
    int s = 0;
    gotopack[outgroup] = 0;
    backfrompack[s++] = static_cast<short>(outgroup);
    for (int t = 0; t < nt; ++t) {
        if (t == outgroup || !taxact[t]) continue;
        gotopack[t] = static_cast<short>(s);
        backfrompack[s++] = static_cast<short>(t);
    }
    realntax = ntax = s;
    hinod = 2 * ntax - 1;
    for (int d = nt; d <= nodz; ++d) gotopack[d] = static_cast<short>(ntax + (d - nt));
    for (int k = 0; ntax + k <= hinod && nt + k <= nodz; ++k) backfrompack[ntax + k] = static_cast<short>(nt + k);
    backfrompack[hinod] = static_cast<short>(nodz);
}

void packit(int progress)
{
    make_search_numbering();
    class_bases();
    num_packed_chars = 16 * nc2cells + 8 * nc4cells + 4 * nc8cells;
    non_sankoff_chars = num_packed_chars + nc16 + (nc16 & 1) + nc32;
    totnc = non_sankoff_chars + ncsan16 + (ncsan16 & 1) + ncsan32;
    packed_chars_alloc = totnc;
    packed_cells_alloc = char_cells;
    if (mem_slack_for_sectors) {
        packed_chars_alloc = totnc + totnc * mem_slack_for_sectors / 100;
        int cc = char_cells < 1 ? 1 : char_cells;
        packed_cells_alloc = cc + cc * mem_slack_for_sectors / 100;
    }
    // The reduced data of a sector narrow fields (never widen them) but may
    // spread them over more size classes, each with a partial cell, rounded
    // to even with 64-bit words: room for that beside the slack.
    packed_chars_alloc += SECTOR_SPARE_RECORDS;
    packed_cells_alloc += SECTOR_SPARE_CELLS;
    cell_stride = (packed_cells_alloc + 1) & ~1;
    pembas = static_cast<node_sets_rec*>(zloram(bytes_of(nodz, sizeof(node_sets_rec))));
    for (int t = 0; t < ntax; ++t)
        pembas[t].down = static_cast<uint32_t*>(fulloram(bytes_of(cell_stride ? cell_stride : 1, 4)));
    prepare_weighting_sets();
    indcc = static_cast<search_char_rec*>(zloram(bytes_of(packed_chars_alloc + 1, sizeof(search_char_rec))));
    tbrbufsteps = static_cast<int32_t*>(zloram(bytes_of(packed_chars_alloc + 1, 4)));
    conttbrbufsteps = static_cast<int32_t*>(zloram(bytes_of(num_cont + 1, 4)));
    globwts = static_cast<int32_t*>(zloram(bytes_of(packed_cells_alloc + 1, 4)));
    packed_place = sch_alloc<packed_place_rec>(nc);
    for (int c = 0; c < nc; ++c) packed_place[c] = {-1, 0, -1, -1, 0, 0};
    all_zero_fits = static_cast<double*>(zloram(bytes_of(32, sizeof(double))));
    prepare_record_concavities();
    costmat = nullptr;
    if (ncsan16 + ncsan32) {
        costmat = static_cast<cost_vectors_rec*>(zloram(bytes_of(nodz, sizeof(cost_vectors_rec))));
        for (int t = 0; t < ntax; ++t)
            costmat[t].down_costs = static_cast<uint16_t**>(zloram(bytes_of(ncsan16 + ncsan32, sizeof(uint16_t*))));
    }
    write_forms(progress, pressem);
}

// Converts tree in data numbering to search numbering through anx.
static void tree_to_search(short* tree)
{
    int top = tree[nt];
    for (int d = top - 1; d >= 0; --d) {
        if (d > nodz) continue;
        int a = tree[d];
        if (!a || gotopack[d] < 0) continue;
        if (a > nodz) continue;
        anx[gotopack[d]] = gotopack[a];
    }
    memcpy(tree, anx, static_cast<size_t>(hinod) * sizeof(short));
}

void pack_trees()
{
    for (int i = trees_in_mem - 1; i >= 0; --i) tree_to_search(mem_tree[i]);
    trees_are_packed = 1;
}

void choose_64bit_layout()
{
    have_64bit_cells = 0;
    if (!use_alt_bit_searches || !uniform_weights || dozolf) return;
    for (int k = 0; k < 3; ++k)
        if (*arpaccells[k] & 1) ++*arpaccells[k];
    nc2 = 16 * nc2cells;
    nc4 = 8 * nc4cells;
    nc8 = 4 * nc8cells;
    have_64bit_cells = 1;
}

void set_cell_boundaries()
{
    nc2 = nc2cells;
    nc4 = nc2 + nc4cells;
    nc8 = nc4 + nc8cells;
    if (have_64bit_cells) {
        nc2_64 = nc2cells / 2;
        nc4_64 = nc4 / 2;
        nc8_64 = nc8 / 2;
    } else nc2_64 = nc4_64 = nc8_64 = 0;
    type32shift = nc8 + (nc16 + 1) / 2;
    san16shift = type32shift + nc32;
    san32shift = san16shift + (ncsan16 + 1) / 2;
    if (uniform_weights && !dozolf && common_weight != 1) {
        store_individual_weights = 1;
        uniform_weights = 0;
    }
}

void do_full_pack(int reuse, int keep_trees)
{
    // the last guard of the range of whole scores, before anything changes
    // (a sector's data are part of data already checked); the weights of a
    // ratchet iteration (a repacking) and of a resampling replicate are
    // perturbed from settings already checked, and only the counts' own
    // limit applies to them
    if (!ss_recurse_level && !slave_running_a_sector)
        check_score_bound(nullptr, reuse || jaking ? MAX_COUNTED_SCORE : MAX_WHOLE_SCORE);
    char* himark = hisegis();
    step_lag = nform = 0;
    for (int c = 0; c < 7; ++c) *arpacnc[c] = 0;
    continuous_step_lag = 0;
    num_cont = true_num_cont = 0;
    classified_chars = 0;
    if (!reuse) {
        set_all_charcodes();
        pack_keeps_all_states = wants_all_states();
    }
    check_validity_of_weighting_func();
    pack_forms = hi_alloc<pack_form_rec>(bytes_of(nc + 1, 1));
    if (!reuse) check_uninformative_states();
    for (int c = 0; c < nc; ++c) classify(c);
    pack_forms_end = pack_forms + nform;
    if (user_wants_ands && (ncsan16 || ncsan32))
        errmsg("Sorry, \"bbreak:inters\" is invalid for Sankoff/continuous characters");
    weigh_cells();
    num_sankoff_chars = 0;
    have_asymmetric = 0;
    choose_64bit_layout();
    char_cells = cells_of_all_classes();
    packit(reuse == 0);
    hiset(himark);
    set_cell_boundaries();
    have_unpacked = nc32 + nc16 + ncsan16 + ncsan32 + num_cont;
    final_search_mem();
    if (dozolf) {
        init_weighting_stuff();
        continuous_step_lag = 0;
        step_lag = 0;
        uniform_weights = 0;
        store_individual_weights = 1;
    }
    if (!reuse && !keep_trees) {
        pack_trees();
        trees_are_packed = 1;
    }
    set_score_checkers();
    search_memory_warning();
    if (weights_multiplied) {
        weights_multiplied = 0;
        for (int c = 0; c < nc; ++c) charcodes[c].weight = charcodes[c].steps;
    }
    if (doautowt) autowt_memory(1);
    if (actlandnc) {
        pack_landmarks_for_search();
        have_unpacked = 1;
    }
}

void schpack(bool with_trees)
{
    if (!schtag) {
        wipetag(&opttag);
        // A packing that fails (out of ram, incoherent constraints) gives back
        // what it took at both ends at once: the command never runs, so the loop
        // does not release it, and the next lock taken would keep it for good.
        char* lomark = losegis();
        char* himark = hisegis();
        try {
            do_full_pack(0, with_trees ? 0 : 1);
        } catch (...) {
            loset_if_valid(lomark);
            hiset_if_valid(himark);
            throw;
        }
        lockram(&schtag);
    } else if (with_trees) {
        pack_trees();
    }
    if (with_trees) trees_are_packed = 1;
}

// An error may leave weights multiplied by the packing; a pending automatic
// save of the results is made once more when the program quits.
static void error_cleanup()
{
    real_wt_reset();
    skip_pack_one = 0;
}

static void quit()
{
    if (!autosave_results) return;
    autosave_results = 1;
    autosave_the_results(true);
}

void pack_startup()
{
    autosave_if_due = [] {
        if (autosave_results) autosave_the_results();
    };
    add_hook(on_error, error_cleanup);
    add_hook(on_quit, quit);
}
