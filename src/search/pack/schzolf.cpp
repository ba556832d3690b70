// Implied weighting in searches: the fit tables (offset by bassteps so that a
// search record's counter indexes them directly), the fit of a tree from its
// step counters, the weighting sets prepared while packing, and the fusing
// evaluation that keeps every node's subtree steps.
#include "search/pack/schzolf.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "kernels/fitch_words.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"
#include "search/pack/bintrees.h"
#include "shell/errors.h"
#include <cstring>

// Turns the step counters of a tree into its implied-weights fit and prepares what that needs.
// prepare_weighting_sets fills the set totals, and init_weighting_stuff chooses bassteps and
// builds the fit tables, indexed by homoplasy plus bassteps. Whole-tree scoring, the per-record
// breakdown and fusing all pass their counters to fits_from_counts through small lambdas.
// fusoptimize runs a down pass that keeps the subtree steps of each inner node, then scores the
// summed steps or, under implied weights, the root's row.
void init_bassteps() { bassteps = 0; }

static bool zolf_sector_run() { return slave_running_a_sector || ss_recurse_level > 0; }

// A negative entry in multik_userk means no k of its own. The factor makes the first step cost the
// same under each k: with konk = 3 and kk = 7 it is (1/4) / (1/8) = 2, and 2 * 1/8 equals the 1/4
// that konk gives.
void charcode_concavity(int c, double* k, double* factor)
{
    double kk = multik_userk && multik_userk[c] >= 0 ? multik_userk[c] : konk;
    *k = kk;
    *factor = (1.0 / (konk + 1.0)) / (1.0 / (kk + 1.0));
}

void prepare_weighting_sets()
{
    xdozolf_numpacksets = 0;
    if (!(xdozolf_stat && dozolf)) return;
    warn_about_all_wts_constant();
    find_number_of_active_sets();
    // The set number is stored in the low 28 bits of set_code, below the flag bits that
    // fits_from_counts tests, so it has to stay under 2^28.
    if (xdozolf_numpacksets >= (1 << 28))
        errmsg("Sorry, cannot run searches with more than", intvert(268435455), "active weight sets");
    xdozolf_isinset_true = sch_alloc<int>(nc);
    for (int c = 0; c < nc; ++c) xdozolf_isinset_true[c] = -1;
    if (xdozolf_numpacksets && xdozolf_setlist) {
        // A sector run keeps the set totals as they stand and takes the set numbers unmapped;
        // otherwise the totals are rebuilt from the characters.
        if (!zolf_sector_run()) {
            for (int s = 0; s < xdozolf_numpacksets; ++s) {
                xdozolf_setlist[s].N = 0;
                xdozolf_setlist[s].basehomo_full = 0;
                xdozolf_setlist[s].maxhomo = 0;
            }
            for (int c = 0; c < nc; ++c) {
                charcode_rec& r = charcodes[c];
                int u = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
                if (!r.active || u < 0 || !xdozolf_matchsets) continue;
                int s = xdozolf_matchsets[u];
                if (s < 0) continue;
                xdozolf_isinset_true[c] = s;
                weighting_set_rec& set = xdozolf_setlist[s];
                // Steps above the minimum, times the weight: maxsteps 6, minsteps 1 and weight 2
                // add 10. The sum bounds the table index in set_score_of.
                set.maxhomo += static_cast<uint32_t>((r.maxsteps - r.minsteps) * r.weight);
                if (!r.cont && r.maxsteps == r.minsteps) set.basehomo_full += static_cast<double>(r.extra) * r.weight;
                set.N += static_cast<uint32_t>(r.weight);
            }
        } else if (xdozolf_isinset_user)
            for (int c = 0; c < nc; ++c) xdozolf_isinset_true[c] = xdozolf_isinset_user[c];
    }
    if (multik_is_on) {
        if (multik_missfactor == 0) multik_check_set_coherence();
        else calculate_all_kas();
    }
    if (xdozolf_numpacksets && userdef_weighting_func) multiset_fitalloc();
}

// Raises bassteps if this character needs a larger offset in its packed form, and never lowers it,
// so init_bassteps has to come before a series of calls. Costs are divided by unit: minsteps 12
// with unit 3 counts as 4.
void check_bassteps_against(int c, int sizeclass, uint32_t u, int unit)
{
    charcode_rec& r = charcodes[c];
    int e;
    bool cstree_packed = r.sankoff && r.cstree && sizeclass < 5;
    if (r.additive && (!r.sankoff || cstree_packed)) e = 1;
    else {
        e = unit ? r.minsteps / unit : r.minsteps;
        if (sizeclass == 0) e = unit ? e : (zolf_sector_run() ? r.minsteps : 1);
    }
    // A terminal whose states all lie in u takes one off the offset; one with a state outside u as
    // well does not. With u = 6, a cell of 2 counts and a cell of 3 does not.
    if (u)
        for (int t = 0; t < ntax; ++t) {
            uint32_t v = cellof(backfrompack ? backfrompack[t] : t, c);
            if (v == MISSING || !(v & u)) continue;
            if (!(v & ~u)) --e;
        }
    if (e > bassteps) bassteps = e;
}

// The bassteps found here survives in a sector slave with several concavities, since
// init_weighting_stuff skips its own search in that case.
void prepare_record_concavities()
{
    if (!multik_is_on) return;
    init_bassteps();
    for (pack_form_rec* f = pack_forms; f < pack_forms_end; ++f)
        if (f->size_class < 5)
            check_bassteps_against(f->char_num, f->size_class, uninf_states[f->char_num], f->cost_unit);
    // Points both tables at a shared array, so plain_fit finds a table to index even before a
    // record gets its own.
    for (int i = 0; i < packed_chars_alloc; ++i) indcc[i].fit_table = indcc[i].fitdiff_table = all_zero_fits;
}

void init_weighting_stuff()
{
    int X = 0;
    bool slave = slave_running_a_sector != 0;
    if (!(slave && multik_is_on)) {
        bassteps = 0;
        if (!slave) {
            // bassteps becomes the largest min_steps, so that an offset of bassteps - min_steps is
            // not negative. A character at its minimum then reads entry bassteps, which is zero,
            // whatever that minimum is.
            for (int i = 0; i < non_sankoff_chars; ++i) {
                if (indcc[i].min_steps > bassteps) bassteps = indcc[i].min_steps;
                int x = indcc[i].extra_steps - indcc[i].min_steps;
                if (x > X) X = x;
            }
        }
    }
    if (slave) X = userdef_fit_size;
    if (!(ss_recurse_level && slave && multik_is_on)) globmaxh = X + bassteps + ntax + 1;
    fitf = sch_zalloc<double>(globmaxh + 1);
    fitdif = sch_zalloc<double>(globmaxh + 1);
    // With bassteps = 2 and konk = 3, fitf[3] is 1/4 and fitf[4] is 2/5, and fitdif[3] is the 0.15
    // gained by moving from counter 3 to 4. Fits up to entry bassteps stay zero.
    for (int i = bassteps + 1; i < globmaxh; ++i) {
        int h = i - bassteps;
        if (userdef_weighting_func && userdef_fitf) {
            int last = userdef_fit_size > 0 ? userdef_fit_size - 1 : 0;
            fitf[i] = userdef_fitf[h < last ? h : last];
        } else fitf[i] = h / (konk + h);
        fitdif[i - 1] = fitf[i] - fitf[i - 1];
    }
    if (xdozolf_stat) {
        xfitf = sch_zalloc<double>(globmaxh + 1);
        xfitdif = sch_zalloc<double>(globmaxh + 1);
        // The linear fit charges each step what one more step costs at xdozolf_eqsteps: E = 1 and
        // K = 3 give 2/5 - 1/4 = 0.15, before the user's factor.
        double E = xdozolf_eqsteps, K = konk;
        if (userdef_weighting_func && userdef_fitf) {
            int e = static_cast<int>(E);
            int i = bassteps + e;
            if (i + 1 >= globmaxh) i = globmaxh - 2;
            if (i < 0) i = 0;
            xdozolf_factor = fitf[i + 1] - fitf[i];
        } else xdozolf_factor = (E + 1) / (E + 1 + K) - E / (E + K);
        xdozolf_factor *= xdozolf_user_factor;
        for (int i = bassteps + 1; i < globmaxh; ++i) xfitf[i] = xdozolf_factor * (i - bassteps);
        for (int i = bassteps; i < globmaxh - 1; ++i) xfitdif[i] = xdozolf_factor;
    }
}

// H is the set's summed homoplasy, and the score works on its mean per unit of weight: N = 10, H =
// 5 and konk = 3 give q = 0.5 and 10 * 0.5 / 3.5, about 1.43. A user table is read by the total
// instead. Without such a table, a set with no weight scores zero.
double set_score_of(int s, double H)
{
    weighting_set_rec& set = xdozolf_setlist[s];
    if (userdef_weighting_func && set.fitf) {
        // the table holds entries 0 to maxhomo + 1; beyond, the last one stands
        int h = static_cast<int>(H);
        int last = static_cast<int>(set.maxhomo) + 1;
        if (h < 0) h = 0;
        if (h > last) h = last;
        return set.fitf[h];
    }
    double N = set.N;
    if (N <= 0) return 0;
    double q = H / N;
    if (multik_is_on) return N * (q * set.eqfact) / (q + set.k);
    return N * q / (q + konk);
}

// Below zero there is no fit; past the end the last filled entry, globmaxh - 1, stands.
static inline double zolf_table_at(const double* table, int s)
{
    if (s < 0) return 0;
    if (s >= globmaxh) s = globmaxh - 1;
    return table[s];
}

// Fit of one counted character (counter s of record r) outside weighting sets.
static double plain_fit(const search_char_rec& r, int s, bool step_matrix, double unit)
{
    // Step-matrix counters carry no bassteps offset and are scaled by the cost unit: s = 6 with
    // unit 3 is h = 2, or a fit of 2/5 under konk = 3.
    if (step_matrix) {
        double h = s / unit;
        if (h <= 0) return 0;
        if (multik_is_on && xdozolf_stat) return r.weight * r.factor * h / (h + r.k);
        return h / (h + konk) * r.weight;
    }
    if (s <= 0) return 0;
    if (xdozolf_stat && multik_is_on && r.fit_table) return r.weight * zolf_table_at(r.fit_table, s);
    return zolf_table_at(fitf, s) * r.weight;
}

struct no_record_fits {
    void record(int, double) const {}
    void cont(int, double) const {}
};

// Fit from counters: step(i) of each record and len(j) of each continuous
// character; put.record(i, fit) and put.cont(j, fit) receive the fit of each
// one outside the weighting sets.
template <class Steps, class Lens, class Put = no_record_fits>
static double fits_from_counts(Steps steps, Lens lens, bool fusing, Put put = {})
{
    double fit = 0;
    bool ext = xdozolf_stat != 0;
    if (ext && xdozolf_numpacksets) set_all_wtsets_to_zero();
    for (int i = 0; i < totnc; ++i) {
        const search_char_rec& r = indcc[i];
        if (!record_counts(i)) continue;
        int s = steps(i);
        bool sm = i >= non_sankoff_chars;
        // A step-matrix record may keep its cost unit in set_code, from 2 up to 0x10000000; higher
        // values are weighting codes.
        double unit = sm && r.set_code > 1 && r.set_code < 0x10000001 ? r.set_code : 1.0;
        double f = 0;
        int code = ext ? r.set_code : 0;
        if (!ext) {
            if (sm) {
                double h = s / unit;
                if (h > 0 || fusing) f = (h + konk != 0 ? h / (h + konk) : 0) * r.weight;
            } else if (s > 0 || fusing) f = zolf_table_at(fitf, s) * r.weight;
        } else if (sm && code > 0 && code < 0x10000001) {
            f = plain_fit(r, s, true, unit);
        } else if (code >= 0x20000000) {
            // A member of a set has no fit of its own. Its weighted homoplasy, less bassteps where
            // the counter carries it, joins the set named by the low 28 bits, so 0x30000002 is set
            // 2. The sets are scored once, after both loops.
            weighting_set_rec& set = xdozolf_setlist[code & 0xfffffff];
            set.H += sm ? static_cast<double>(r.weight) * s : static_cast<double>(s - bassteps) * r.weight;
            continue;
        } else if (code == 0x10000001 || (code > 0 && code < 0x20000000)) {
            if (s > 0) f = sm ? xdozolf_factor * s * r.weight : zolf_table_at(xfitf, s) * r.weight;
        } else {
            f = plain_fit(r, s, sm, unit);
        }
        fit += f;
        put.record(i, f);
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        double h = (fusing ? static_cast<double>(static_cast<uint32_t>(lens(j))) : lens(j)) / 1000.0;
        double w = static_cast<uint32_t>(r.weight);
        int code = ext ? r.set_code : 0;
        if (code >= 0x20000000) {
            xdozolf_setlist[code & 0xfffffff].H += h * w;
            continue;
        }
        if (h <= 0 && !(fusing && ext)) continue;
        double f;
        if (code && code < 0x20000000) f = h * xdozolf_factor * w;
        else if (ext && multik_is_on) f = w * r.factor * h / (h + r.k);
        else f = w * h / (h + konk);
        fit += f;
        put.cont(j, f);
    }
    indiv_onedim_fit = fit;
    if (ext)
        for (int s = 0; s < xdozolf_numpacksets; ++s) {
            weighting_set_rec& set = xdozolf_setlist[s];
            set.score = set_score_of(s, set.H);
            fit += set.score;
        }
    return fit;
}

double calculate_tree_fits()
{
    return fits_from_counts([](int i) { return indcc[i].steps; }, [](int j) { return contcodes[j].len; }, false);
}

namespace {
struct record_fits_into {
    double* values;
    double* contvalues;
    void record(int i, double f) const { values[i] = f; }
    void cont(int j, double f) const { contvalues[j] = f; }
};
}  // namespace

void record_fits(double* values, double* contvalues)
{
    for (int i = 0; i < totnc; ++i) values[i] = 0;
    for (int j = 0; j < num_cont; ++j) contvalues[j] = 0;
    fits_from_counts([](int i) { return indcc[i].steps; }, [](int j) { return contcodes[j].len; }, false,
                     record_fits_into{values, contvalues});
    if (!xdozolf_stat) return;
    // the fit of a weighting set, shared in proportion to the homoplasy its members add to it
    for (int i = 0; i < totnc; ++i) {
        const search_char_rec& r = indcc[i];
        if (!record_counts(i) || r.set_code < 0x20000000) continue;
        const weighting_set_rec& set = xdozolf_setlist[r.set_code & 0xfffffff];
        bool sm = i >= non_sankoff_chars;
        double h = sm ? static_cast<double>(r.weight) * r.steps : static_cast<double>(r.steps - bassteps) * r.weight;
        // H is the sum of these terms, so the shares of a set add up to its score: score 2 and H =
        // 8 give a member with h = 4 a share of 1. The test avoids dividing by a zero H.
        values[i] = set.H > 0 ? set.score * h / set.H : 0;
    }
    for (int j = 0; j < num_cont; ++j) {
        const cont_search_rec& r = contcodes[j];
        if (r.set_code < 0x20000000) continue;
        const weighting_set_rec& set = xdozolf_setlist[r.set_code & 0xfffffff];
        double h = r.len / 1000.0 * static_cast<uint32_t>(r.weight);
        contvalues[j] = set.H > 0 ? set.score * h / set.H : 0;
    }
}

// --- tree fusing --------------------------------------------------------------------------------

// Down sets of one region of packed cells while fusing, the changing fields
// counted per record.
template <int WIDTH>
static void fusing_down_region(const uint32_t* a, const uint32_t* b, uint32_t* d, uint16_t* fv, int from, int to)
{
    for (int k = from; k < to; ++k) {
        down_word<uint32_t> s = fitch_down_step<WIDTH, uint32_t>(a[k], b[k]);
        d[k] = s.down;
        each_flag<WIDTH>(s.flags, first_record(k), [fv](int rec) { ++fv[rec]; });
    }
}

int dodn_zolf_for_fusing(int v)
{
    int L = lef[v], R = rig[v];
    const uint32_t* a = pem[L].down;
    const uint32_t* b = pem[R].down;
    uint32_t* d = pem[v].down;
    uint16_t* fv = fuse_indsteps[v];
    const uint16_t* fl = fuse_indsteps[L];
    const uint16_t* fr = fuse_indsteps[R];
    // The children's sums have to be in place before the regions add the steps at v to them. nc2,
    // nc4 and nc8 are running ends, not sizes.
    for (int i = 0; i < num_packed_chars; ++i) fv[i] = static_cast<uint16_t>(fl[i] + fr[i]);
    fusing_down_region<2>(a, b, d, fv, 0, nc2);
    fusing_down_region<4>(a, b, d, fv, nc2, nc4);
    fusing_down_region<8>(a, b, d, fv, nc4, nc8);
    return 0;
}

// Unpacked down pass while fusing; counts per record when zolf is set.
static int xdodn_fusing(int v, bool zolf)
{
    int total = 0;
    int L = lef[v], R = rig[v];
    const uint32_t* a = pem[L].down;
    const uint32_t* b = pem[R].down;
    uint32_t* d = pem[v].down;
    for (int j = 0; j < nc16 + nc32; ++j) {
        int rec = fitch_record(j);
        uint32_t x = fitchset(a, j), y = fitchset(b, j);
        uint32_t i = x & y;
        put_fitchset(d, j, i ? i : (x | y));
        int change = i ? 0 : 1;
        // Weighted mode counts raw steps per record and leaves weights to the fit; otherwise the
        // steps are multiplied by weight and summed.
        if (zolf) {
            indcc[rec].steps += change;
            fuse_indsteps[v][rec] = static_cast<uint16_t>(fuse_indsteps[L][rec] + fuse_indsteps[R][rec] + change);
        } else total += change * indcc[rec].weight;
    }
    // The branch cost rows are left alone: they hold the donor's kept down
    // rows while the recipient of a pair is evaluated.
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int rec = sankoff_record(j);
        search_char_rec& s = indcc[rec];
        int w = static_cast<int>(sankoff_down_core(v, j, false, nullptr));
        s.steps += w;
        total += w * s.weight;
        if (zolf) fuse_indsteps[v][rec] = static_cast<uint16_t>(fuse_indsteps[L][rec] + fuse_indsteps[R][rec] + w);
    }
    double cont = 0;
    for (int j = 0; j < num_cont; ++j) {
        int added;
        cont_down_step(v, j, &added);
        contcodes[j].len += added;
        double wl = static_cast<double>(added) * static_cast<uint32_t>(contcodes[j].weight);
        continuous_length += wl;
        cont += wl;
        if (zolf && contfuse_indsteps)
            contfuse_indsteps[v][j] = contfuse_indsteps[L][j] + added + contfuse_indsteps[R][j];
    }
    // contfuse_steps is in whole steps and already weighted: 250 thousandths at weight 2 add 0.5
    // to the children's lengths.
    if (num_cont && contfuse_steps) contfuse_steps[v] = cont / 1000 + contfuse_steps[L] + contfuse_steps[R];
    // Adds to the children's sum that fusoptimize stores just before the call; a plain assignment
    // would lose it.
    if (!zolf) fuse_steps[v] += total;
    return total;
}

int xdodn_for_fusing(int v) { return xdodn_fusing(v, false); }
int xdodn_zolf_for_fusing(int v) { return xdodn_fusing(v, true); }

double calculate_tree_fits_for_fusing()
{
    // The root is node ntax. Its row is changed in place, so this may run only once per down pass;
    // a second call would add the offsets twice.
    uint16_t* rootrow = fuse_indsteps[ntax];
    // With bassteps 2, min_steps 1, no extra_steps and 4 counted steps the entry becomes 5, which
    // the tables read as homoplasy 3.
    for (int i = 0; i < non_sankoff_chars; ++i)
        rootrow[i] = static_cast<uint16_t>(rootrow[i] + indcc[i].extra_steps + bassteps - indcc[i].min_steps);
    for (int i = non_sankoff_chars; i < totnc; ++i)
        rootrow[i] = static_cast<uint16_t>(rootrow[i] + indcc[i].extra_steps - indcc[i].min_steps);
    for (int j = 0; j < num_cont; ++j)
        if (contfuse_indsteps) contfuse_indsteps[ntax][j] += contcodes[j].extra_len - contcodes[j].min_len;
    // A sum below zero wraps in the unsigned row; reading it as signed turns 65535 back into -1,
    // which zolf_table_at counts as no fit.
    return fits_from_counts([rootrow](int i) { return static_cast<int>(static_cast<int16_t>(rootrow[i])); },
                            [](int j) { return contfuse_indsteps ? contfuse_indsteps[ntax][j] : contcodes[j].len; },
                            true);
}

double fusoptimize(short* tree, int copy, short* sizes)
{
    binmksis(tree);
    dodn_fn packed = dozolf ? dodn_zolf_for_fusing : packed_down_function();
    int (*unpacked)(int) = dozolf ? xdodn_zolf_for_fusing : xdodn_for_fusing;
    sch_curtree = tree;
    int n = binoptlist(tree, nodlist);
    if (sizes)
        for (int v = ntax; v < hinod; ++v) sizes[v] = tnodsize[v];
    prepare_fusing = 1;
    continuous_length = 0;
    double S = step_lag;
    reset_step_counters();
    // nodlist is walked from its end so that both children are done before their parent, whose
    // sums start from theirs.
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        fuse_steps[v] = fuse_steps[lef[v]] + fuse_steps[rig[v]];
        if (nc8 > 0) S += packed(v);
        if (have_unpacked) S += unpacked(v);
    }
    double score;
    // Under implied weights S is dropped, because the passes leave their counts in fuse_indsteps
    // and the fit is taken from the root's row.
    if (!dozolf) {
        score = S;
        if (true_num_cont) score += continuous_length / 1000 + continuous_step_lag;
    } else score = calculate_tree_fits_for_fusing();
    prepare_fusing = 0;
    // Keeps a second copy of the down sets in the up rows and branch costs, where they outlast the
    // next down pass. The root is skipped if it has no up block.
    if (copy)
        for (int v = 0; v < hinod; ++v) {
            if (v == ntax && !pem[v].up) continue;
            memcpy(pem[v].up, pem[v].down, static_cast<size_t>(char_cells) * 4);
            for (int j = 0; j < num_sankoff_chars; ++j)
                memcpy(wkcostmat[v].branch_costs[j], wkcostmat[v].down_costs[j],
                       static_cast<size_t>(indcc[sankoff_record(j)].num_states) * 2);
            for (int j = 0; j < num_cont; ++j) contmat[v].up_iv[j] = contmat[v].down_iv[j];
        }
    return score;
}
