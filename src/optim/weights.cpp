// Implied-weighting arithmetic: the global fit table, per-character and
// per-set tables, the fit of one character from its steps, the weighting-set
// sums, and the checks that refuse inconsistent settings. The commands that
// change these settings live with the weighting commands.
#include "optim/weights.h"
#include "data/data.h"
#include "data/groupcmds.h"
#include "data/minmax.h"
#include "data/writer.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/softpoly.h"
#include "optim/tgroup.h"
#include "optim/zolf.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/output.h"
#include "shell/progress.h"
#include <cmath>
#include <cstdio>

// True only outside both a slave's sector and a recursive search. The sizes of the user fit table
// depend on it.
bool full_data() { return !slave_running_a_sector && !ss_recurse_level; }
bool autowt_on() { return doautowt && dozolf; }

// These defaults let callers call through the pointers without a null test until a real function
// is installed. Those with a result return 0, except autowt_allrecons, which returns 1.
double (*landmark_length)(const short* tree, int c) = [](const short*, int) { return 0.0; };
double (*landmark_minimum)(int c, int p) = [](int, int) { return 0.0; };
double (*landmark_length_minimum)(int c, int p) = [](int, int) { return 0.0; };
double (*landmark_maximum)(int c, int p) = [](int, int) { return 0.0; };
void (*pack_landmarks)() = [] {};
int (*landmark_branch_supported)(int node, int anc) = [](int, int) { return 0; };
int (*landmark_point_moves)(int node, int anc, int lc, int p) = [](int, int, int, int) { return 0; };
double (*landmark_branch_length)(int node, const short* tree) = [](int, const short*) { return 0.0; };
double (*landmark_collapse_cost)(int node, const short* tree) = [](int, const short*) { return 0.0; };
void (*landmark_keep_lengths)(int on) = [](int) {};
double (*autowt_length)(const short* tree, int mode) = [](const short*, int) { return 0.0; };
double (*autowt_char_length)(const short* tree, int c) = [](const short*, int) { return 0.0; };
void (*autowt_memory)(int mode) = [](int) {};
void (*autowt_report_tbr)() = [] {};
int (*autowt_allrecons)(int tree_number, int c) = [](int, int) { return 1; };
int (*autowt_countrans)(int mode, int c, uint32_t from, uint32_t to, const short* tree) =
    [](int, int, uint32_t, uint32_t, const short*) { return 0; };

// Scales a curve of concavity k so that its first step costs as much as under konk. With konk = 3
// and k = 7 the factor is (1/4) / (1/8) = 2, and 2 * 1 / (7 + 1) equals 1 / (3 + 1). Without a
// positive k it is 1.
double eqfact_of(double k) { return k <= 0 ? 1 : (1 / (konk + 1)) / (1 / (k + 1)); }

int basic_steps() { return bassteps; }

// Out-of-range positions are clamped: past globmaxh the fit stays at the last entry, and antizolf
// can pass -1 for a character with no steps. Before the table exists the result is 0.
double fitf_at(int h)
{
    if (!fitf) return 0;
    if (h < 0) h = 0;
    if (h > globmaxh) h = globmaxh;
    return fitf[h];
}

// Last valid index of the user fit table: the entries defined by the user,
// within what was allocated with the data.
static int userdef_last()
{
    int last = userdef_fit_size;
    // userdef_fit_entries allocates 3 * nt / 4 + 1 entries for the full data, so 3 * nt / 4 is the
    // last index: 75 for 100 taxa.
    int room = full_data() ? 3 * nt / 4 : userdef_fit_size;
    if (last > room) last = room;
    return last < 0 ? 0 : last;
}

// Positions past the last entry keep its value; h must not be negative, as only the upper end is
// checked.
static double userdef_at(int h)
{
    int last = userdef_last();
    return userdef_fitf[h > last ? last : h];
}

// Sizes and fills the global table, and sets the cost factor of constant-weight characters under
// extended weighting. It returns the last index, not the number of entries.
int zolf_init()
{
    int maxh = 1;
    if (slave_running_a_sector) maxh = userdef_fit_size;
    else
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (!r.active || r.additive || r.sankoff) continue;
            // The most homoplasy the character can show: maxsteps 12, extra 2 and minsteps 3 give
            // 11.
            int h = r.maxsteps + r.extra - r.minsteps;
            if (h > maxh) maxh = h;
        }
    int lower = userdef_fitf ? 3 * nt / 4 : (nt + 1) / 2;
    // A recursive search that already has a table keeps its globmaxh; otherwise the larger of the
    // data's need and the lower bound is taken.
    if (!ss_recurse_level || !fitf) globmaxh = maxh > lower ? maxh : lower;
    fitf = lo_alloc<double>(static_cast<uint32_t>(globmaxh) + 1);
    fitf[0] = 0;
    if (userdef_weighting_func && userdef_fitf) {
        for (int h = 1; h <= globmaxh; ++h) fitf[h] = userdef_at(h);
        if (!xdozolf_stat) return globmaxh;
        // Keeps t + 1 inside the table, as the factor below needs two neighbouring entries: with
        // globmaxh = 30, a value of 29 or more becomes 28.
        if (xdozolf_eqsteps >= globmaxh - 1) xdozolf_eqsteps = globmaxh - 2;
        int t = static_cast<int>(xdozolf_eqsteps);
        if (xdozolf_eqsteps != t) {
            snprintf(junkstr, sizeof junkstr,
                     "Weighting function defined only for integer steps --will round factor between %i-%i", t,
                     t + 1);
            warnem(junkstr);
        }
        // The factor is the rise of the curve from t to t + 1 steps, so 4.5 uses entries 4 and 5.
        xdozolf_factor = (fitf_at(t + 1) - fitf_at(t)) * xdozolf_user_factor;
        return globmaxh;
    }
    if (xdozolf_stat) {
        double E = xdozolf_eqsteps, K = konk;
        // The same rise taken from the formula, where fractional E is allowed. With E = 2 and K =
        // 3 it is 3/6 - 2/5 = 0.1, times the user's factor.
        xdozolf_factor = xdozolf_user_factor * ((E + 1) / (E + 1 + K) - E / (E + K));
    }
    for (int h = 1; h <= globmaxh; ++h) fitf[h] = h / (konk + h);
    // Only the default curve resets this size; with a user function the branch above has returned
    // already. A slave takes its table length from it.
    userdef_fit_size = globmaxh + 1;
    return globmaxh;
}

// Entry h of a per-character table, which holds maximum + extra + 1 entries.
static double multik_at(int c, int h)
{
    const charcode_rec& r = charcodes[c];
    int last = r.maxsteps + r.extra;
    if (h > last) h = last;
    if (h < 0) h = 0;
    return multik_fitf[c][h];
}

// Stores the unweighted fit in the record and returns it times the weight. Characters in a
// weighting set also add to the set's H, so set_all_wtsets_to_zero must run before a round of
// calls and put_wtsets_in_charcodes after it. The record must lie inside charcodes, because its
// index comes from pointer subtraction.
double charfit_value(charcode_rec* rec)
{
    int c = static_cast<int>(rec - charcodes);
    int s = rec->steps, b = rec->extra, m = rec->minsteps, w = rec->weight;
    int total = b + s;
    int h = total - m > 0 ? total - m : 0;
    bool ext = xdozolf_stat != 0;
    int set = ext && xdozolf_isinset_true ? xdozolf_isinset_true[c] : -1;
    // A character whose minimum equals its maximum has no fit to compute: it returns 0 and leaves
    // rec->fit alone. With the full data its extra steps still count towards its set.
    if (m == rec->maxsteps) {
        if (ext && full_data() && set >= 0) xdozolf_setlist[set].H += static_cast<double>(w) * b;
        return 0;
    }
    // The extra amount of a continuous character has its own source: contmax in a slave, and
    // thousandths in a recursive search, where extra = 2500 means 2.5.
    double extra = b;
    if (slave_running_a_sector) extra = rec->contmax;
    else if (ss_recurse_level) extra = b / 1000.0;
    double hc = rec->contlen + extra - rec->contmin;
    double K = konk;
    bool landmark = rec->type == 16;
    bool step_matrix = rec->sankoff && !rec->cstree;
    // Step-matrix homoplasy is measured in units of mincost, so h = 6 with mincost 2 gives y = 3.
    // A zero mincost counts as 1 to avoid dividing by zero.
    double unit = rec->mincost ? rec->mincost : 1;
    double y = h / unit;
    double fit;
    if (!ext) {
        // A landmark character's fit is not computed here: the value already in the record is only
        // weighted.
        if (landmark) return rec->fit * w;
        if (rec->cont) fit = hc / (hc + K);
        else if (step_matrix) fit = y / (K + y);
        else fit = fitf_at(h);
        rec->fit = fit;
        return fit * w;
    }
    bool fixed = xdozolf_fixwt_user && xdozolf_fixwt_user[c];
    bool inset = xdozolf_isinset_user && xdozolf_isinset_user[c] >= 0;
    // The set's place in the list comes from xdozolf_isinset_true; xdozolf_isinset_user only tells
    // whether the character belongs to one.
    weighting_set_rec* ws = set >= 0 ? &xdozolf_setlist[set] : nullptr;
    bool multik = multik_is_on && multik_userk && multik_eqfact;
    if (landmark) {
        double hl = rec->contlen - rec->contmin;
        if (fixed) {
            rec->fit = hl * xdozolf_factor;
            return rec->fit * w;
        }
        if (inset && ws) ws->H += hl * w;
        return rec->fit * w;
    }
    // Tested before set membership, so a constant weight wins. The cost is linear: 3 extra steps
    // at a factor of 0.1 and weight 2 return 0.6.
    if (fixed) {
        fit = (rec->cont ? hc : h) * xdozolf_factor;
        rec->fit = fit;
        return fit * w;
    }
    // The fit of a set depends on the homoplasy of all its members, so here it is only added up,
    // and the character itself returns 0.
    if (inset) {
        if (ws) ws->H += (rec->cont ? hc : static_cast<double>(h)) * w;
        rec->fit = 0;
        return 0;
    }
    // a character without its own concavity takes K (and an equalizing factor of 1)
    double kc = multik && multik_userk[c] > 0 ? multik_userk[c] : K;
    // Continuous, step-matrix and packed characters with their own concavity use the formula
    // directly, as their homoplasy is either fractional or needs no table. The rest read their own
    // table, or the global one if they have none.
    if (rec->cont) fit = multik ? hc * multik_eqfact[c] / (hc + kc) : hc / (hc + K);
    else if (step_matrix) fit = multik ? y * multik_eqfact[c] / (y + kc) : y / (y + K);
    else if (!multik) fit = fitf_at(h);
    else if (rec->packed) fit = h * multik_eqfact[c] / (h + kc);
    else fit = multik_fitf && multik_fitf[c] ? multik_at(c, h) : fitf_at(h);
    rec->fit = fit;
    return fit * w;
}

void set_all_wtsets_to_zero()
{
    if (!xdozolf_stat || !dozolf || !xdozolf_setlist) return;
    // H restarts from a stored base, not from zero. The full base applies only when ntax equals
    // realntax outside sectors and recursion.
    bool full = ntax == realntax && full_data();
    for (int i = 0; i < xdozolf_numpacksets; ++i)
        xdozolf_setlist[i].H = full ? xdozolf_setlist[i].basehomo_full : xdozolf_setlist[i].basehomo_red;
}

// The set is fitted by its mean homoplasy, multiplied back by N: H = 6, N = 3 and konk = 3 give a
// mean of 2 and 3 * 2 / 5 = 1.2. With a user table, H is cut to a whole number and kept within the
// maxhomo + 2 entries that multiset_fitalloc lays out.
double weighting_set_fit(const weighting_set_rec& ws, double H)
{
    if (userdef_weighting_func && ws.fitf) {
        int at = static_cast<int>(H);
        int last = static_cast<int>(ws.maxhomo) + 1;
        return ws.fitf[at < 0 ? 0 : at > last ? last : at];
    }
    if (!ws.N) return 0;
    double mean = H / ws.N;
    return multik_is_on ? ws.N * (mean * ws.eqfact) / (mean + ws.k) : ws.N * mean / (mean + konk);
}

// Turns the H collected by charfit_value into a score for each set and returns their sum, then
// shares each score out among the characters' fit fields.
double put_wtsets_in_charcodes()
{
    if (!xdozolf_setlist) return 0;
    double sum = 0;
    for (int i = 0; i < xdozolf_numpacksets; ++i) {
        weighting_set_rec& ws = xdozolf_setlist[i];
        ws.score = weighting_set_fit(ws, ws.H);
        sum += ws.score;
    }
    if (!xdozolf_isinset_user) return sum;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        int s = xdozolf_isinset_user[c];
        if (!r.active || s < 0 || s >= xdozolf_numpacksets) continue;
        const weighting_set_rec& ws = xdozolf_setlist[s];
        // A set without homoplasy has nothing to share out, and its H could not serve as the
        // divisor below.
        if (ws.H <= 0) {
            r.fit = 0;
            continue;
        }
        double y;
        if (r.type == 16) y = r.contlen - r.contmin;
        else if (r.cont) y = r.contlen + r.extra - r.contmin;
        else y = r.steps + r.extra;
        if (y < 0) y = 0;
        r.fit = ws.score * y / ws.H;
    }
    return sum;
}

// Characters that are inactive, of constant weight or in a set return before any allocation, and
// their table pointers are left as they were.
void multik_fitalloc(double** table, int c, double** difftable)
{
    const charcode_rec& r = charcodes[c];
    if (!r.active) return;
    if (xdozolf_fixwt_user && xdozolf_fixwt_user[c]) return;
    if (xdozolf_isinset_user && xdozolf_isinset_user[c] >= 0) return;
    int n = r.maxsteps + r.extra + 1;
    // v[1] is written even when the character can have no steps.
    if (n < 2) n = 2;
    double K = konk, k = multik_userk ? multik_userk[c] : -1.0;
    // When a difference table is wanted, b zero entries go in front, so homoplasy h sits at index
    // b + h of both tables.
    int b = difftable ? basic_steps() : 0;
    double* t = lo_alloc<double>(static_cast<uint32_t>(n + b));
    for (int i = 0; i < b; ++i) t[i] = 0;
    double* v = t + b;
    v[0] = 0;
    if (userdef_weighting_func && userdef_fitf) {
        // Stretches the user's curve by K / k: with K = 3 and k = 6 the increment for h = 5 is
        // read at position 0.5 * 4 = 2.
        double ratio = k >= 0 ? K / k : 1;
        int size = userdef_last() + 1;
        v[1] = 1;
        double* g = lo_alloc<double>(static_cast<uint32_t>(size));
        // The table of increments is one entry shorter than the user's. From the second step on, v
        // adds up interpolated increments, starting from a cost of 1 for the first step.
        for (int i = 0; i + 1 < size; ++i) g[i] = userdef_fitf[i + 1] - userdef_fitf[i];
        for (int h = 2; h < n; ++h) v[h] = v[h - 1] + interpolate_fit(g, size - 1 > 1 ? size - 1 : 1, ratio * (h - 1));
    } else {
        // With konk = 3 and k = 7, e is 2 and the table runs 0, 2/8, 4/9, and so on.
        double e = eqfact_of(k);
        for (int h = 1; h < n; ++h) v[h] = k >= 0 ? e * h / (k + h) : h / (K + h);
    }
    *table = t;
    if (difftable) {
        // Entry i is the cost of one more step at i; the last is 0, so nothing is added at the end
        // of the table.
        double* d = lo_alloc<double>(static_cast<uint32_t>(n + b));
        for (int i = 0; i + 1 < n + b; ++i) d[i] = t[i + 1] - t[i];
        d[n + b - 1] = 0;
        *difftable = d;
    }
}

// Needed only with a user function: the default curve is worked out directly in weighting_set_fit.
void multiset_fitalloc()
{
    if (!xdozolf_stat || !userdef_weighting_func || !userdef_fitf || !xdozolf_setlist) return;
    int size = userdef_last() + 1;
    for (int i = 0; i < xdozolf_numpacksets; ++i) {
        weighting_set_rec& ws = xdozolf_setlist[i];
        if (!ss_recurse_level) {
            snprintf(junkstr, sizeof junkstr, "Extrapolating set %i of %i", i + 1, xdozolf_numpacksets);
            dildit(i, xdozolf_numpacksets, junkstr);
        }
        ws.fitf = nullptr;
        // Without separate concavities a table depends only on N and the user's curve, so an
        // earlier set with the same N and at least the same maxhomo can lend its own.
        if (!multik_is_on)
            for (int j = 0; j < i; ++j)
                if (xdozolf_setlist[j].N == ws.N && xdozolf_setlist[j].maxhomo >= ws.maxhomo) {
                    ws.fitf = xdozolf_setlist[j].fitf;
                    break;
                }
        if (ws.fitf) continue;
        double cfac = multik_is_on && ws.k > 0 ? konk / ws.k : 1;
        const double* f = userdef_fitf;
        int fsize = size;
        if (multik_is_on) {
            // The rescaled curve must reach both the global maximum and the last entry this set
            // will ask for.
            int need = globmaxh > static_cast<int>(ws.maxhomo) + 2 ? globmaxh : static_cast<int>(ws.maxhomo) + 2;
            double* g = lo_alloc<double>(static_cast<uint32_t>(size));
            for (int j = 0; j + 1 < size; ++j) g[j] = userdef_fitf[j + 1] - userdef_fitf[j];
            double* resc = lo_alloc<double>(static_cast<uint32_t>(need) + 1);
            resc[0] = 0;
            resc[1] = 1;
            for (int j = 2; j <= need; ++j) resc[j] = resc[j - 1] + interpolate_fit(g, size - 1, cfac * (j - 1));
            f = resc;
            fsize = need + 1;
            // The stretch is already built into resc; leaving cfac as it was would apply it a
            // second time below.
            cfac = 1;
        }
        // A maxhomo of 10.5 gives 12 entries, 0 to 11, which matches the upper limit in
        // weighting_set_fit.
        int entries = static_cast<int>(ws.maxhomo) + 2;
        double* t = lo_alloc<double>(static_cast<uint32_t>(entries));
        t[0] = 0;
        double N = ws.N ? ws.N : 1;
        // The last entries extend the same formula up to the set's maximum.
        for (int j = 1; j < entries; ++j) t[j] = N * interpolate_fit(f, fsize, cfac * j / N);
        ws.fitf = t;
    }
    erdil();
}

// The concavity of character c: its own, or K when it has none.
static double own_k(int c) { return multik_userk[c] > 0 ? multik_userk[c] : konk; }

// Compares each active member with the first one found, then records their common concavity and
// its equalizing factor in the set. A character without its own k counts as having konk, so it
// agrees with one set to konk explicitly. A set with no active members keeps its old values.
void multik_check_set_coherence()
{
    if (ss_recurse_level || !xdozolf_numpacksets || !xdozolf_setlist || !xdozolf_isinset_user || !multik_userk)
        return;
    for (int s = 0; s < xdozolf_numpacksets; ++s) {
        int first = -1;
        for (int c = 0; c < nc; ++c) {
            int set = xdozolf_isinset_true ? xdozolf_isinset_true[c] : xdozolf_isinset_user[c];
            if (!charcodes[c].active || set != s) continue;
            if (first < 0) first = c;
            else if (own_k(c) != own_k(first)) {
                snprintf(junkstr, sizeof junkstr,
                         "Every character in a weighting set must have the same concavity!\nChar. %i (set %i) "
                         "doesn't have the same k as preceding chars. in the set...",
                         c, s);
                errmsg(junkstr);
            }
        }
        if (first < 0) continue;
        double k = own_k(first);
        xdozolf_setlist[s].k = k;
        xdozolf_setlist[s].eqfact = (1 / (konk + 1)) / (1 / (k + 1));
    }
}

void check_validity_of_weighting_func()
{
    if (!userdef_weighting_func || !dozolf) return;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        // charfit_value takes the fit of step-matrix and continuous characters from the formula
        // with K, not from the user's table. Characters with cstree set are let through, since
        // they are looked up by steps.
        if ((r.sankoff && !r.cstree) || r.cont || r.type == 16)
            errmsg("Sorry: user weighting functions are invalid\nfor sankoff/continuous/landmark characters.\n"
                   "Either set weighting function to default, or\ndeactivate sankoff/continuous/landmark "
                   "characters");
    }
}

void warn_about_all_wts_constant()
{
    if (!xdozolf_stat || ss_recurse_level) return;
    int active = 0;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        ++active;
        // One active character without constant weight is enough to make the warning pointless.
        if (!xdozolf_fixwt_user || !xdozolf_fixwt_user[c]) return;
    }
    if (active)
        warnem("All active characters are of constant weight.\nThis is an inefficient way to find trees\nof "
               "minimum-length under equal weights");
    else
        warnem("No characters are active.  Sure you want to calculate \"scores\"?");
}

// A sector's data set (in a slave or in recursion) keeps the whole data's
// table: entries 0 to userdef_fit_size.
int userdef_fit_entries() { return full_data() ? 3 * nt / 4 + 1 : userdef_fit_size + 1; }

// The fit tables laid out with a new data set: under implied weighting the
// user's fit function, concavities and weighting sets; else none.
void weighting_data_arrays()
{
    multik_is_on = 0;
    if (dozolf) {
        userdef_fitf = data_array<double>(static_cast<uint64_t>(userdef_fit_entries()));
        multik_userk = data_array<double>(static_cast<uint64_t>(nc));
        xdozolf_isinset_user = data_array<int>(static_cast<uint64_t>(nc));
        xdozolf_fixwt_user = data_array<unsigned char>(static_cast<uint64_t>(nc));
        // One slot per character is enough, as there cannot be more non-empty sets than
        // characters; with no characters one slot is still made.
        xdozolf_setlist = data_array<weighting_set_rec>(static_cast<uint64_t>(nc > 0 ? nc : 1));
        xdozolf_matchsets = data_array<int>(static_cast<uint64_t>(nc > 0 ? nc : 1));
        for (int c = 0; c < (nc > 0 ? nc : 1); ++c) xdozolf_setlist[c] = weighting_set_rec{};
        for (int c = 0; c < nc; ++c) {
            // Minus one stands for no own concavity and, below, for no set; zero would mean set 0.
            multik_userk[c] = -1.0;
            xdozolf_isinset_user[c] = -1;
        }
        xdozolf_numsets = 0;
    } else {
        xdozolf_stat = 0;
        userdef_fitf = nullptr;
        xdozolf_setlist = nullptr;
        xdozolf_matchsets = nullptr;
    }
}

// The down and up passes of characters follow the cell width of a new data
// set. Under implied weighting the tables of characters hold fits, not steps.
void optim_startup()
{
    states_on_tree_memory = optmem;
    states_on_tree = [](const short* tree, bool down_pass_only) {
        unsigned char saved_zolf = dozolf;
        // Switched off around the pass and put back afterwards, so the caller's weighting setting
        // survives.
        dozolf = 0;
        if (down_pass_only) downpass(tree);
        else optimize(tree);
        dozolf = saved_zolf;
    };
    add_hook(on_data_memory, set_chardownup);
    add_hook(on_data_memory, weighting_data_arrays);
    in_user_weighting_set = [](int c) {
        return dozolf && xdozolf_stat && xdozolf_isinset_user && xdozolf_isinset_user[c] >= 0;
    };
    own_concavity_outside_sets = [](int c) {
        return xdozolf_stat && multik_is_on && xdozolf_isinset_user && xdozolf_isinset_user[c] < 0 &&
               xdozolf_fixwt_user && !xdozolf_fixwt_user[c];
    };
    exact_min_steps = [](int c) {
        // The flag is raised just for this call and must be lowered again, or later code would
        // still see it set.
        just_set_minmax = 1;
        int steps = static_cast<int32_t>(find_a_min(c, 1));
        just_set_minmax = 0;
        return steps;
    };
    add_hook(on_data_ready, ban_userdef_weighting_func);
    table_fits = [] { return dozolf ? 1 : 0; };
    group_tree_scores = optim_group_scores;
}

// --- numbering of the weighting sets in force, concavities from missing entries ---

static bool in_sector_search() { return ss_recurse_level || slave_running_a_sector; }

static bool is_landmark_char(int c) { return charcodes[c].type == 16; }

// Active sets (holding an active character of non-zero weight) numbered in
// set order, those of landmark characters after all others.
void find_number_of_active_sets()
{
    xdozolf_numpacksets = 0;
    if (!xdozolf_matchsets || !xdozolf_isinset_user) return;
    // Sets keep their numbers in a sector or recursive search, so the mapping is the identity.
    if (in_sector_search()) {
        for (int s = 0; s < xdozolf_numsets; ++s) xdozolf_matchsets[s] = s;
        xdozolf_numpacksets = xdozolf_numsets;
        return;
    }
    for (int s = 0; s < xdozolf_numsets; ++s) xdozolf_matchsets[s] = -1;
    // Ordinary sets are numbered first, then landmark ones. If set 0 holds landmarks, set 1 is
    // empty and set 2 is ordinary, then set 2 becomes 0, set 0 becomes 1 and set 1 stays at -1.
    for (int pass = 0; pass < 2; ++pass) {
        for (int s = 0; s < xdozolf_numsets; ++s) {
            bool active = false;
            for (int c = 0; c < nc && !active; ++c)
                active = xdozolf_isinset_user[c] == s && charcodes[c].active && charcodes[c].weight &&
                         is_landmark_char(c) == (pass == 1);
            if (active) xdozolf_matchsets[s] = xdozolf_numpacksets++;
        }
        if (pass == 0) xdozolf_non_landsets = xdozolf_numpacksets;
    }
    // This is the running total, not the count of landmark sets: those take the numbers from
    // xdozolf_non_landsets up to this value less one.
    xdozolf_num_landsets = xdozolf_numpacksets;
}

static bool missing_cell(int t, int c)
{
    const charcode_rec& r = charcodes[c];
    uint32_t cell = cellof(t, c);
    // Continuous cells mark missing entries in their own way, so comparing them with MISSING would
    // not do.
    if (r.cont) return cont_missing(cell);
    return cell == MISSING;
}

// k from the observed share p of the entries: K times p (not below
// 1/multik_maxprop), or the concavity matching the base curve stretched by
// 1/p.
static double k_of(double obs, double total)
{
    double f = multik_missfactor;
    // With 60 of 100 cells observed and a factor of 0.5, p is 60 / (60 + 20) = 0.75, and K = 4
    // becomes 3. When there is nothing to divide by, p is 1. A multik_maxprop of 5 keeps p at 0.2
    // or more.
    double p = obs + f * (total - obs) > 0 ? obs / (obs + f * (total - obs)) : 1;
    double floor = 1 / multik_maxprop;
    if (p < floor) p = floor;
    return multik_equalize ? equalizer_for_kas(konk, 1 / p) : konk * p;
}

// Gives each active character without constant weight a concavity based on its share of observed
// cells. Characters outside sets get their own at once; members of a set wait until the whole set
// has been added up. A zero factor leaves the concavities untouched.
void calculate_all_kas()
{
    if (multik_missfactor == 0 || !multik_userk) return;
    if (!opttag && !schtag && xdozolf_isinset_true && xdozolf_isinset_user) {
        find_number_of_active_sets();
        for (int c = 0; c < nc; ++c) {
            int u = xdozolf_isinset_user[c];
            xdozolf_isinset_true[c] = charcodes[c].active && u >= 0 && xdozolf_matchsets
                                          ? (in_sector_search() ? u : xdozolf_matchsets[u])
                                          : -1;
        }
    }
    int active_taxa = 0;
    for (int t = 0; t < nt; ++t) active_taxa += taxact[t] != 0;
    int nsets = xdozolf_numsets;
    // The two score fields serve here as sums of observed and total cells, so whatever they held
    // before is lost.
    for (int s = 0; s < nsets && xdozolf_setlist; ++s) xdozolf_setlist[s].score = xdozolf_setlist[s].check_score = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        bool fixed = xdozolf_fixwt_user && xdozolf_fixwt_user[c];
        if (!r.active || fixed) {
            multik_userk[c] = -1;
            continue;
        }
        double obs = 0, total = active_taxa;
        for (int t = 0; t < nt; ++t)
            if (taxact[t] && !missing_cell(t, c)) ++obs;
        int u = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
        if (u < 0 || !xdozolf_setlist) {
            multik_userk[c] = k_of(obs, total);
            continue;
        }
        // Cells are pooled over the set so that its members end up with one k, as
        // multik_check_set_coherence demands.
        xdozolf_setlist[u].score += obs;
        xdozolf_setlist[u].check_score += total;
    }
    if (!xdozolf_setlist) return;
    for (int s = 0; s < nsets; ++s) {
        weighting_set_rec& set = xdozolf_setlist[s];
        double k = k_of(set.score, set.check_score);
        set.k = k;
        set.eqfact = (1 / (konk + 1)) / (1 / (k + 1));
        // The pooled value goes to the same members that contributed to it; inactive and
        // constant-weight characters keep the -1 given above.
        for (int c = 0; c < nc; ++c)
            if (xdozolf_isinset_user[c] == s && charcodes[c].active &&
                !(xdozolf_fixwt_user && xdozolf_fixwt_user[c]))
                multik_userk[c] = k;
    }
}

bool sector_slave() { return slave_running_a_sector != 0; }
