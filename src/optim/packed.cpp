// Packed down and up passes over the light packing of the optimization
// memory (32-bit words of the kernels in light_kernels.h), with the scores:
// weighted length, implied-weighting fit, or extended implied weighting.
#include "optim/packed.h"
#include "optim/light_kernels.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "trees/treemodel.h"

namespace {

// Scores a whole tree by running the bit-parallel kernels over the packed fields and the
// per-character passes over the other characters, then bringing both together in charcodes. The
// down pass lists the internal nodes, clears the tallies, lets the kernel fill light_fieldsteps
// and hands over to one of three scorers, picked by dozolf and xdozolf_stat. The up pass starts
// from the sets the down pass left in the shared rows, so it must follow a down pass on the same
// tree.
light_pack<uint32_t> global_pack()
{
    light_pack<uint32_t> p;
    p.nwords = light_nwords;
    p.nwords2 = light_nwords2;
    p.sets = light_sets;
    p.unions = light_unions;
    p.fieldsteps = light_fieldsteps;
    p.counters = light_counters;
    p.planes = light_planes;
    return p;
}

// Entry h of a field's own fit table under per-character concavities; the
// table holds maximum + extra + 1 entries of its character.
double packd_fit(int f, int c, int h)
{
    const charcode_rec& r = charcodes[c];
    const double* t = multik_packdfitf[f];
    if (t == multik_zero_fits) return 0;
    // The index is held within 0..last: with maxsteps 5 and extra 2, h = 9 reads entry 7.
    int last = r.maxsteps + r.extra;
    if (h > last) h = last;
    return t[h < 0 ? 0 : h];
}

double equal_weights_score()
{
    for (int f = 0; f < light_nfields2; ++f) charcodes[light_fieldchar[f]].steps += light_fieldsteps[f];
    // The second group of fields starts on a fresh word, 16 fields to a word. With light_nfields2
    // = 20 and light_nwords2 = 2, fields 20 to 31 are padding and must be skipped.
    for (int f = 16 * light_nwords2; f < light_nfields_used; ++f)
        charcodes[light_fieldchar[f]].steps += light_fieldsteps[f];
    long long total = 0;
    double real = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (r.type == 16) {
            if (r.active) {
                real += r.contlen;
                r.fit = r.contlen;
            }
        } else if (r.cont) {
            if (r.active) {
                real += r.weight * r.contlen;
                r.fit = r.contlen;
            }
        } else {
            r.fit = r.steps;
            total += static_cast<long long>(r.weight) * r.steps;
        }
    }
    double score = static_cast<double>(total);
    if (num_continuous_chars || landnc) score += real;
    return score;
}

int field_homoplasy(int f, bool two)
{
    const charcode_rec& r = charcodes[light_fieldchar[f]];
    int s = light_fieldsteps[f];
    // A field of the first group normally gets its first step free; the others subtract the
    // character's minimum. With extra 0, s = 3 gives 2 in the first case, and 1 in the second if
    // minsteps is 2. A field without steps would give -1, hence the floor at 0.
    int h = two && (full_data() || r.additive) ? s + r.extra - 1 : r.extra + s - r.minsteps;
    return h > 0 ? h : 0;
}

double implied_weights_score()
{
    // Fits of first-group fields are summed, since several may belong to one character; this
    // relies on packdownpass having set fit to 0.
    for (int f = 0; f < light_nfields2; ++f) charcodes[light_fieldchar[f]].fit += fitf_at(field_homoplasy(f, true));
    for (int f = 16 * light_nwords2; f < light_nfields_used; ++f)
        charcodes[light_fieldchar[f]].fit = fitf_at(field_homoplasy(f, false));
    double score = 0;
    for (int c = 0; c < nc; ++c) score += charcodes[c].fit * charcodes[c].weight;
    return score;
}

double extended_score()
{
    for (int f = 0; f < light_nfields_used; ++f) {
        bool two = f < light_nfields2;
        if (!two && f < 16 * light_nwords2) continue;
        int c = light_fieldchar[f];
        charcode_rec& r = charcodes[c];
        int h = field_homoplasy(f, two);
        int set = xdozolf_isinset_true ? xdozolf_isinset_true[c] : -1;
        double fit;
        if (xdozolf_fixwt_pack && xdozolf_fixwt_pack[f]) r.fit += h * xdozolf_factor;
        else if (set >= 0 && xdozolf_setlist) {
            // Members of a weighting set are not fitted one by one: their weighted homoplasy is
            // pooled in H, and steps gathers homoplasy here, not length.
            r.steps += h;
            xdozolf_setlist[set].H += static_cast<double>(r.weight) * h;
        } else {
            fit = multik_is_on && multik_packdfitf ? packd_fit(f, c, h) : fitf_at(h);
            if (two) r.fit += fit;
            else r.fit = fit;
        }
    }
    double score = put_wtsets_in_charcodes();
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        bool inset = xdozolf_isinset_user && xdozolf_isinset_user[c] >= 0;
        if (r.active && !inset) score += r.fit * r.weight;
    }
    return score;
}

} // namespace

double packdownpass(const short* tree)
{
    if (nt && (dozolf || actlandnc) && !autowt_on()) check_taxon_composition(tree);
    check_counted_taxa(tree);
    if (autowt_on()) return autowt_length(tree, 0);
    int nint = mkoptlist(nodlist, tree);
    // The set totals are running sums that chardownpass may already add to, so they are cleared
    // before the character loop.
    if (xdozolf_stat) set_all_wtsets_to_zero();
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        r.fit = 0;
        r.steps = 0;
        if (!r.packed) chardownpass(tree, c);
    }
    for (int f = 0; f < light_nfields; ++f) light_fieldsteps[f] = 0;
    light_downpass(global_pack(), nodlist, nint);
    if (!dozolf) return equal_weights_score();
    if (!xdozolf_stat) return implied_weights_score();
    return extended_score();
}

void packuppass(const short* tree)
{
    if (autowt_on()) return;
    int nint = mkoptlist(nodlist, tree);
    for (int c = 0; c < nc; ++c)
        if (!charcodes[c].packed) charuppass(tree, c);
    // With one listed node there is only the root, which keeps its down-pass set.
    if (nint > 1) light_uppass(global_pack(), tree, nodlist, nint);
}

double packoptimize(const short* tree)
{
    double score = packdownpass(tree);
    packuppass(tree);
    return score;
}
