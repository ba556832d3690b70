// The optimization memory, built once per data set and settings under
// opttag: working matrix rows for the internal nodes, step-matrix cost
// vectors, the light packing and the fit tables. Building it releases the
// search memory; every change of data or settings releases it (the callers
// wipe opttag) and the next report builds it again. It keeps the taxa it
// counted and the epoch of the records it was built from, and is built again
// when a command needs other taxa counted or the records were counted again.
#include "optim/optmem.h"
#include "optim/light_packing.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "data/scorebound.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"

namespace {

// Decides which characters are light-packed and which are constant, and
// counts the fields they take.
void classify(int& n2, int& n4)
{
    n2 = n4 = 0;
    bool autowt = autowt_on();
    for (int c = nc - 1; c >= 0; --c) {
        charcode_rec& r = charcodes[c];
        r.packed = r.constant = 0;
        if (r.type == 16) continue;
        int np = __builtin_popcount(r.present);
        if (np < 2) {
            if (!r.cont) r.constant = 1;
            continue;
        }
        if (r.cont) continue;
        if (r.sankoff) {
            if (r.minsteps > r.maxsteps) r.minsteps = r.maxsteps;
            if (!r.cstree) continue;
        }
        if (!r.active || !r.weight || r.minsteps == r.maxsteps || autowt) continue;
        if (light_is_4bit(r)) {
            if (np > 4) continue;
            ++n4;
        } else
            n2 += light_fields_of(r);
        r.packed = 1;
    }
}

// Weighting sets and per-character concavities of the light-packed fields.
void pack_weighting(bool full)
{
    if (!xdozolf_stat) xdozolf_numpacksets = 0;
    else {
        if (multik_is_on) multik_zero_fits = zlo_alloc<double>(5);
        if (!ss_recurse_level) warn_about_all_wts_constant();
        xdozolf_fixwt_pack = zlo_alloc<unsigned char>(static_cast<uint32_t>(light_nfields));
        xdozolf_isinset_true = lo_alloc<int>(static_cast<uint32_t>(nc));
        for (int c = 0; c < nc; ++c) xdozolf_isinset_true[c] = -1;
        if (full) {
            xdozolf_numpacksets = 0;
            find_number_of_active_sets();
            for (int s = 0; s < xdozolf_numpacksets; ++s) xdozolf_setlist[s].N = 0;
            for (int c = 0; c < nc; ++c) {
                const charcode_rec& r = charcodes[c];
                int u = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
                if (!r.active || u < 0) continue;
                int s = xdozolf_matchsets ? xdozolf_matchsets[u] : u;
                xdozolf_isinset_true[c] = s;
                if (s < 0 || s >= xdozolf_numpacksets) continue;
                xdozolf_setlist[s].N += static_cast<uint32_t>(r.weight);
                xdozolf_setlist[s].maxhomo += static_cast<uint32_t>((r.maxsteps - r.minsteps) * r.weight);
            }
        } else if (xdozolf_isinset_user)
            for (int c = 0; c < nc; ++c) xdozolf_isinset_true[c] = xdozolf_isinset_user[c];
    }
    if (multik_is_on) {
        if (multik_missfactor == 0) multik_check_set_coherence();
        else calculate_all_kas();
        multik_packdfitf = zlo_alloc<double*>(static_cast<uint32_t>(light_nfields));
        multik_fitf = zlo_alloc<double*>(static_cast<uint32_t>(nc));
        multik_eqfact = lo_alloc<double>(static_cast<uint32_t>(nc));
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            double k = multik_userk ? multik_userk[c] : -1.0;
            multik_eqfact[c] = eqfact_of(k);
            bool special = r.sankoff || r.cont || r.type == 16;
            if (!special && !r.packed) multik_fitalloc(&multik_fitf[c], c, nullptr);
        }
    }
    if (!xdozolf_stat) return;
    int lastc = -1;
    double* table = nullptr;
    for (int f = 0; f < light_nfields; ++f) {
        bool real = f < light_nfields2 || (f >= 16 * light_nwords2 && f < light_nfields_used);
        int c = light_fieldchar[f];
        if (!real) {
            xdozolf_fixwt_pack[f] = 0;
            if (multik_is_on) multik_packdfitf[f] = multik_zero_fits;
            continue;
        }
        xdozolf_fixwt_pack[f] = xdozolf_fixwt_user ? xdozolf_fixwt_user[c] : 0;
        if (multik_is_on) {
            if (c != lastc) {
                table = nullptr;
                multik_fitalloc(&table, c, nullptr);
                lastc = c;
            }
            multik_packdfitf[f] = table ? table : multik_zero_fits;
        }
    }
}

} // namespace

void lightpack()
{
    bool full = full_data();
    if (xdozolf_stat && full && xdozolf_setlist)
        for (int s = 0; s < xdozolf_numsets; ++s) {
            xdozolf_setlist[s].maxhomo = 0;
            xdozolf_setlist[s].basehomo_full = 0;
        }
    int n2, n4;
    classify(n2, n4);
    pack_landmarks();
    light_pack<uint32_t> p;
    light_layout(p, n2, n4);
    light_nwords2 = p.nwords2;
    light_nwords = p.nwords;
    light_nfields = 16 * light_nwords2 + 8 * (light_nwords - light_nwords2);
    light_sets = zlo_alloc<uint32_t>(static_cast<uint32_t>(2 * nt * light_nwords));
    light_unions = lo_alloc<uint32_t>(static_cast<uint32_t>(nt * light_nwords));
    light_fieldchar = zlo_alloc<int>(static_cast<uint32_t>(light_nfields));
    light_fieldsteps = zlo_alloc<int>(static_cast<uint32_t>(light_nfields));
    light_planes = zlo_alloc<uint32_t>(static_cast<uint32_t>(light_nwords * LIGHT_PLANES));
    p.sets = light_sets;
    p.unions = light_unions;
    p.fieldsteps = light_fieldsteps;
    light_nfields2 = light_fill(p, light_fieldchar);
    light_nfields_used = 16 * light_nwords2 + n4;
    pack_weighting(full);
}

namespace {

// The records count the active taxa only under implied weighting (the fits
// measure homoplasy among them), every taxon otherwise (a tree that holds
// inactive taxa is scored with their states).
bool counts_active_only() { return dozolf && full_data(); }

// Whether the memory held was built from the records as they are, for the
// taxa that the passes count now. A memory built for the active taxa cannot
// score the states of an inactive taxon (a state only it has is no state of
// the packing or of the step-matrix vectors), nor one built for every taxon
// give the fits of the active ones.
bool held_memory_current()
{
    if (!full_data()) return true;
    if (opt_epoch != charcode_epoch) return false;
    bool active_only = counts_active_only();
    if (!opt_counted && !active_only) return true;
    for (int t = 0; t < nt; ++t) {
        bool wanted = !active_only || taxact[t];
        bool held = !opt_counted || opt_counted[t];
        if (wanted != held) return false;
    }
    return true;
}

// The taxa the memory counts, kept with it: none kept when it counts them all.
void keep_counted_taxa()
{
    opt_counted = nullptr;
    if (!counts_active_only()) return;
    bool all = true;
    for (int t = 0; t < nt && all; ++t) all = taxact[t] != 0;
    if (all) return;
    opt_counted = lo_alloc<unsigned char>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) opt_counted[t] = taxact[t] != 0;
}

} // namespace

bool counts_taxa_of(const short* tree)
{
    if (!opttag || !opt_counted) return true;
    for (int t = 0; t < nt; ++t)
        if (tree[t] && !opt_counted[t]) return false;
    return true;
}

void check_counted_taxa(const short* tree)
{
    if (!counts_taxa_of(tree)) errmsg("To optimize trees under implied weighting, trees must match active taxa");
}

void optmem()
{
    // A memory built for other taxa or from other records is built again
    // when nothing was taken from the arena after it (as when a command
    // starts); otherwise the passes refuse the trees it cannot score.
    if (opttag && (held_memory_current() || !lock_is_latest(opttag))) return;
    wipetag(&opttag);
    // the buffers are sized by the data: a command that reaches here without
    // them gets the common error rather than buffers of nothing
    if (!nt) errmsg("Must read data before", "optimizing");
    wipetag(&schtag);
    bool full = full_data();
    if (full) cost_matrix = zlo_alloc<uint16_t*>(static_cast<uint32_t>(nc));
    if (dozolf) set_all_charcodes();
    else set_charcodes();
    // data read or edited under large weights or costs: no score is counted
    // past the range of the passes (resampled weights: past the counts')
    if (!ss_recurse_level && !slave_running_a_sector) check_score_bound(nullptr, jaking ? MAX_COUNTED_SCORE : MAX_WHOLE_SCORE);
    if (userdef_weighting_func && dozolf) check_validity_of_weighting_func();
    for (int n = nt; n < nodz; ++n) {
        char* row = static_cast<char*>(zloram(static_cast<uint32_t>(celldim * nc)));
        matrix1[n] = reinterpret_cast<uint8_t*>(row);
        matrix[n] = reinterpret_cast<uint16_t*>(row);
        matrix4[n] = reinterpret_cast<uint32_t*>(row);
    }
    bool any_cont = false;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (r.cont) any_cont = true;
        if (!full || !r.sankoff) continue;
        int n = r.nstates;
        cost_matrix[c] = zlo_alloc<uint16_t>(static_cast<uint32_t>(nodz * (n ? n : 1)));
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, c);
            uint16_t* V = costvec(c, t);
            for (int s = 0; s < n; ++s)
                V[s] = cell == MISSING || cell >> s & 1 ? 0 : static_cast<uint16_t>(IMPOSSIBLE_COST);
        }
    }
    lightpack();
    light_counters = lo_alloc<uint32_t>(static_cast<uint32_t>(nt + 1));
    if (any_cont || num_continuous_chars) {
        contpolylist = lo_alloc<int>(static_cast<uint32_t>(nodz));
        // room for the ends of every descendant and the two ends of the ancestor
        contvallist = lo_alloc<uint32_t>(static_cast<uint32_t>(2 * nt + 2));
    }
    zolf_init();
    if (userdef_weighting_func) multiset_fitalloc();
    autowt_memory(0);
    keep_counted_taxa();
    opt_epoch = charcode_epoch;
    if (charcode_epoch > charcode_epoch_taken) charcode_epoch_taken = charcode_epoch;
    lockram(&opttag);
}
