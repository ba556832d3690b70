// "iterrecs" and "recsteps": the levels of the iteration over the most
// parsimonious reconstructions of a character, their set-up from the matrix,
// the tree and the forcing array, the exhaustive enumeration, the random
// sample, and the writing of each reconstruction before its block runs. The
// passes are script/recpasses.cpp; the shared level tables, the block copy
// and the target array are script/recslevels.cpp; the block runs through the
// shell's fake_cmd_loop_allrecons.
#include "script/iterrecs.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/macro.h"
#include "script/recpasses.h"
#include "script/recslevels.h"
#include "script/vars.h"
#include "shell/blocks.h"
#include "shell/bodies.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

void (*effect_iterrecs_C_call)(double, const char*, void*) = [](double, const char*, void*) {
    errmsg("C scripts are not available in this version");
};

namespace {

constexpr int DEFAULT_INCREASE = 100000;

// One open level: the passes' tables, the sample and the caller.
struct recs_level {
    recs_work w;
    int level = 0;
    int samplesize = 0;
    double* sample = nullptr;             // samplesize slots of `nodes` values
    double* values = nullptr;             // the C caller's buffer, or null
    const char* fname = nullptr;
    void* parser = nullptr;
    uint32_t* left = nullptr;             // enumeration: candidates still to try per position
    int* added = nullptr;                 // enumeration: cost added per position
    int* upto = nullptr;                  // continuous enumeration: last value per position
    double* raw = nullptr;                // the reconstruction being delivered
};

recs_level* current = nullptr;            // the innermost level running

// The iteration globals of the enclosing level, put back when a level ends
// (also when an error unwinds it).
struct saved_iteration {
    int scorlim = gscorlim, atscore = gatscore, numambs = gnumambs, atamb = gatamb, reconsnum = greconsnum;
    int atsofar = gatsofar, atsample = gatsample, charnum = gcharnum, varstart = gvarstart;
    int iscontin = giscontin;
    double dscorlim = dgscorlim;
    short* amblist = gamblist;
    short* costs = gcosts;
    recs_level* level = current;
    ~saved_iteration()
    {
        gscorlim = scorlim;
        gatscore = atscore;
        gnumambs = numambs;
        gatamb = atamb;
        greconsnum = reconsnum;
        gatsofar = atsofar;
        gatsample = atsample;
        gcharnum = charnum;
        gvarstart = varstart;
        giscontin = iscontin;
        dgscorlim = dscorlim;
        gamblist = amblist;
        gcosts = costs;
        current = level;
    }
};

// ---- one reconstruction out ----------------------------------------------------------------

// The value of node k of a reconstruction (raw: thousandths for a continuous
// character), or its difference from its ancestor's with "+".
double level_node_value(const recs_level& L, int k)
{
    const recs_work& w = L.w;
    double v = w.sbuf[k];
    if (!gdoincdecs) return v;
    if (k == w.ntaxa) return 0;
    return v - static_cast<double>(w.sbuf[w.tree[k]]);
}

bool in_tree(const recs_work& w, int k) { return k >= w.ntaxa || w.tree[k]; }

// Writes one reconstruction (raw values) into the target and runs the block
// or calls the script function.
void deliver_level(recs_level& L, const double* raw, int number, int steps)
{
    const recs_work& w = L.w;
    double scale = giscontin ? 1000.0 : 1.0;
    for (int k = 0; k < w.nodes; ++k) {
        if (!in_tree(w, k)) continue;
        double v = raw[k] / scale;
        if (L.values) L.values[k] = v;
        else putvar(gvarstart + k, v);
    }
    if (macroreport && !L.values && !(number < 0))
        myp("Reconstruction %i (char. %i, %i steps)\n", number, gcharnum, steps);
    if (L.values) effect_iterrecs_C_call(dgscorlim, L.fname, L.parser);
    else fake_cmd_loop_allrecons(2);
    if (userstop) gkeep_reconstructing = 0;
}

void offer_to_sample(recs_level& L, const double* raw)
{
    int n = L.w.nodes;
    int i = ++gatsofar;
    int slot;
    if (gatsample < L.samplesize) {
        slot = gatsample++;
    } else {
        double odds = static_cast<double>(L.samplesize) / i;
        bool keep;
        if (i - 1 < 999) keep = riduda_below(1000) <= odds * 1000;
        else keep = riduda_below(1000000) <= odds * 1000000;
        if (!keep) return;
        slot = riduda_below(L.samplesize);
    }
    double* to = L.sample + static_cast<long>(slot) * n;
    for (int k = 0; k < n; ++k) to[k] = raw[k];
}

void rec_is_complete_now(int n)
{
    recs_level& L = *current;
    double* raw = L.raw;
    for (int k = 0; k < n; ++k) raw[k] = in_tree(L.w, k) ? level_node_value(L, k) : 0;
    if (L.samplesize) {
        offer_to_sample(L, raw);
        return;
    }
    int number = greconsnum++;
    deliver_level(L, raw, gdo_randop ? -1 : number, gatscore);
}

void output_one_recons(int, int slot)
{
    recs_level& L = *current;
    deliver_level(L, L.sample + static_cast<long>(slot) * L.w.nodes, slot, gscorlim);
}

void complete_current() { rec_is_complete_now(current->w.nodes); }

// ---- exhaustive enumeration ------------------------------------------------------------------

int ancestor_value(const recs_work& w, int x) { return x == w.ntaxa ? -1 : static_cast<int>(w.sbuf[w.tree[x]]); }

// Depth-first over the assignment order, without recursion: each position
// keeps what it has left to try and the cost its choice added. The policy
// gives a position's candidates (start), hands them out in order (take) and
// prices one against the ancestor's value (cost).
template <class Policy> void walk_assignments(recs_level& L, Policy& policy)
{
    recs_work& w = L.w;
    int last = w.numambs - 1;
    int pos = 0;
    bool fresh = true;
    for (;;) {
        int x = w.amblist[pos];
        int a = ancestor_value(w, x);
        if (fresh) {
            fresh = false;
            policy.start(pos, x, a);
        }
        int v;
        if (!gkeep_reconstructing || !policy.take(pos, v)) {
            if (!pos) return;
            --pos;
            gatscore -= L.added[pos];
            gatamb = pos;
            continue;
        }
        int c = a < 0 || v == a ? 0 : policy.cost(a, v);
        if (gatscore + c > gscorlim) continue;
        w.sbuf[x] = static_cast<uint32_t>(v);
        gatscore += c;
        L.added[pos] = c;
        gatamb = pos + 1;
        if (pos == last) {
            complete_current();
            gatscore -= c;
            gatamb = pos;
            continue;
        }
        ++pos;
        fresh = true;
    }
}

// Discrete: the ancestor's state alone where it is in the node's down-pass
// set (for a taxon its cell, so a missing taxon always takes it), otherwise
// the node's final states, in increasing number.
struct state_candidates {
    recs_level& L;
    void start(int pos, int x, int p)
    {
        const recs_work& w = L.w;
        if (p >= 0 && (w.sbufdn[x] >> p & 1)) L.left[pos] = 1u << p;
        else L.left[pos] = w.states[x] & w.all_states();
    }
    bool take(int pos, int& s)
    {
        if (!L.left[pos]) return false;
        s = __builtin_ctz(L.left[pos]);
        L.left[pos] &= L.left[pos] - 1;
        return true;
    }
    int cost(int p, int s) const { return L.w.cost(p, s); }
};

// Continuous: one value where the interval is one value, the ancestor's
// where the node took its ancestor's interval or the ancestor's value lies
// in the node's down-pass interval (a taxon: its own); otherwise the
// interval from its low end by the step in force, the last step landing on
// the high end. L.left holds the next value (past the end when done), L.upto
// the last.
struct value_candidates {
    recs_level& L;
    void start(int pos, int x, int c)
    {
        const recs_work& w = L.w;
        int lo = ivlo(w.states[x]), hi = ivhi(w.states[x]);
        uint32_t inside = x < w.ntaxa ? w.states[x] : w.sbufdn[x];
        int a = lo, b = hi;
        if (lo == hi) a = b = lo;
        else if (c >= 0 && (w.iszerolength[x] || (c >= ivlo(inside) && c <= ivhi(inside)))) a = b = c;
        L.left[pos] = static_cast<uint32_t>(a);
        L.upto[pos] = b;
    }
    bool take(int pos, int& h)
    {
        h = static_cast<int>(L.left[pos]);
        int b = L.upto[pos];
        if (h > b) return false;
        long next = h == b ? long{b} + 1 : std::min<long>(long{h} + L.w.increase, b);
        L.left[pos] = static_cast<uint32_t>(next);
        return true;
    }
    int cost(int c, int h) const { return std::abs(h - c); }
};

void san_recs_curse_for_user(recs_level& L)
{
    state_candidates policy{L};
    walk_assignments(L, policy);
}

void cont_recs_curse_for_user(recs_level& L)
{
    value_candidates policy{L};
    walk_assignments(L, policy);
}

// ---- setting up a level ------------------------------------------------------------------------

// The constraints read from the array (or the caller's buffer) for every
// internal node.
void read_forcing(recs_level& L)
{
    recs_work& w = L.w;
    for (int x = w.ntaxa; x < w.nodes; ++x) {
        double v = L.values ? L.values[x] : getvar(gvarstart + x);
        if (v == static_cast<double>(MISSING)) {
            w.refst[x] = w.contin ? RECS_FREE_VALUE : 0xffffffffu;
            continue;
        }
        if (!w.contin) {
            // checked before the conversion: a value beyond int (or not a
            // number) is refused, not converted
            if (!(std::fabs(v) < w.nstates)) {
                int shown = std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0));
                myerr("Cannot force node %i to have state %i (maximum is %i)", x, shown, w.nstates - 1);
            }
            int k = static_cast<int>(std::fabs(v));
            w.refst[x] = v < 0 ? ~(1u << k) : 1u << k;
            continue;
        }
        if (v > 65.0 || std::isnan(v)) myerr("Cannot force node %i to have state %.3f (maximum is 65)", x, v);
        if (v < 0) myerr("Cannot force absences (as in node %i) for continuous characters", x);
        w.refst[x] = static_cast<uint32_t>(std::lround(v * 1000));
    }
}

// A step-matrix character with a fixed ancestral state: its root may take
// only those states (when the root is otherwise free).
void fix_ancestral_states(recs_work& w, int c)
{
    const charcode_rec& r = charcodes[c];
    if (w.contin || !r.sankoff || !r.ancfixed) return;
    uint32_t anc;
    if (celldim == 1) anc = ancstates1 ? ancstates1[c] : MISSING;
    else if (celldim == 2) anc = ancstates ? ancstates[c] : MISSING;
    else anc = ancstates4 ? ancstates4[c] : MISSING;
    anc &= w.all_states();
    if (!anc || anc == w.all_states()) return;
    if (!*w.force)
        for (int x = 0; x < w.nodes; ++x) w.refst[x] = 0xffffffffu;
    else if (!w.free_at(w.ntaxa))
        return;
    w.refst[w.ntaxa] = anc;
    *w.force = 1;
}

// The number of states the passes work with: those of the character, and
// any shown by a taxon of the tree (a taxon left out of the counts may show
// more); at least one.
int states_of(const short* tree, int c, int ntaxa)
{
    int s = charcodes[c].nstates;
    for (int t = 0; t < ntaxa; ++t) {
        if (!tree[t]) continue;
        uint32_t cell = cellof(t, c);
        if (cell == MISSING || !cell) continue;
        int top = 32 - __builtin_clz(cell);
        if (top > s) s = top;
    }
    if (s > 32) s = 32;
    return s < 1 ? 1 : s;
}

// The level's tables, the taxa's cells and the cost matrix.
void take_level_tables(recs_level& L, const short* tree, int c)
{
    recs_work& w = L.w;
    int lv = L.level;
    w.ntaxa = nt;
    w.nodz = nodz;
    w.nodes = tree[nt];
    w.contin = charcodes[c].cont != 0;
    w.nstates = w.contin ? 0 : states_of(tree, c, nt);
    long N = nodz;
    w.tree = curse_recs_tree[lv] = recs_take<short>(N);
    for (int k = 0; k < nodz; ++k) w.tree[k] = tree[k];
    w.states = curse_recs_states[lv] = recs_take<uint32_t>(N);
    w.sbufdn = curse_recs_sbufdn[lv] = recs_take<uint32_t>(N);
    w.sbuf = curse_recs_sbuf[lv] = recs_take<uint32_t>(N);
    w.refst = curse_recs_refst[lv] = recs_take<uint32_t>(N);
    w.force = &curse_recs_force_states[lv];
    w.iszerolength = curse_recs_iszerolength[lv] = recs_take<unsigned char>(N);
    w.amblist = curse_recs_amblist[lv] = recs_take<short>(N);
    w.first = recs_take<short>(N);
    w.next = recs_take<short>(N);
    w.forks = recs_take<short>(N);
    w.downlist = recs_take<short>(N);
    L.left = recs_take<uint32_t>(N);
    L.added = recs_take<int>(N);
    L.upto = recs_take<int>(N);
    L.raw = recs_take<double>(N);
    curse_recs_iscontin[lv] = w.contin;
    if (gdo_randop) {
        w.xlist = curse_recs_randop_xlist[lv] = recs_take<short>(N);
        w.backforce = curse_recs_randop_backforce[lv] = recs_take<uint32_t>(N);
        w.base = curse_recs_randop_base[lv] = recs_take<uint32_t>(N);
        w.basedn = curse_recs_randop_basedn[lv] = recs_take<uint32_t>(N);
        curse_recs_randop_list[lv] = w.downlist;
    }
    for (int x = 0; x < w.nodes; ++x) w.refst[x] = w.contin ? RECS_FREE_VALUE : 0xffffffffu;
    if (w.contin) return;
    int S = w.nstates;
    short* costs = curse_recs_costs[lv] = recs_take<short>(static_cast<long>(S) * S);
    const charcode_rec& r = charcodes[c];
    for (int i = 0; i < S; ++i)
        for (int j = 0; j < S; ++j) {
            int v;
            if (r.sankoff && r.costs) v = r.costs[i][j];
            else if (r.additive) v = std::abs(i - j);
            else v = i != j;
            costs[i * S + j] = static_cast<short>(v);
        }
    w.costs = costs;
    w.cost_matrix = curse_recs_cost_matrix[lv] = recs_take<short>(N * S);
}

// Runs one level over the tables taken for it.
void iterate_reconstructions_for_user(recs_level& L, int character)
{
    saved_iteration saved;
    recs_work& w = L.w;
    current = &L;
    if (*w.force) read_forcing(L);
    fix_ancestral_states(w, character);
    for (int t = 0; t < w.ntaxa; ++t) {
        uint32_t cell = cellof(t, character);
        w.sbufdn[t] = w.states[t] = cell;
        if (w.contin) continue;
        short* V = w.costvec(t);
        for (int s = 0; s < w.nstates; ++s) V[s] = static_cast<short>(cell >> s & 1 ? 0 : RECS_ABSENT);
    }
    long len = optimize_updn(w);
    if (len < 0) myerr("No reconstruction of character %i honours the forced states", character);
    gscorlim = static_cast<int>(len);
    dgscorlim = w.contin ? len / 1000.0 : static_cast<double>(len);
    gamblist = w.amblist;
    gnumambs = w.numambs;
    greconsnum = gatscore = gatamb = 0;
    gkeep_reconstructing = 1;
    gcharnum = character;
    gvarstart = curse_recs_varstart[L.level];
    gcosts = const_cast<short*>(w.costs);
    giscontin = w.contin;
    gatsofar = gatsample = 0;
    if (L.samplesize) {
        L.sample = curse_recs_sample[L.level] = recs_take<double>(static_cast<long>(L.samplesize) * w.nodes);
        curse_recs_samplesize[L.level] = L.samplesize;
    }
    if (!L.level) randinit();
    if (gdo_randop) {
        if (w.contin) cont_recs_randop(w, gdo_randop, complete_current);
        else san_recs_randop(w, gdo_randop, complete_current);
    } else if (w.contin) {
        cont_recs_curse_for_user(L);
    } else {
        san_recs_curse_for_user(L);
    }
    for (int k = 0; k < gatsample && gkeep_reconstructing; ++k) output_one_recons(w.nodes, k);
}

// The options between the character and the array.
void read_options(int c, int& flags, int& samplesize, int& randop)
{
    for (;;) {
        int ch = peep();
        if (ch != '&' && ch != '*' && ch != '+' && ch != '/' && ch != '\\') return;
        gtnb();
        if (ch == '&') {
            flags |= RECS_FORCE;
        } else if (ch == '*') {
            double d = macnu();
            if (!charcodes[c].cont) {
                char text[160];
                snprintf(text, sizeof text,
                         "Increase can be defined only for continuous characters\nCharacter %i is discrete (increase will be ignored)",
                         c);
                warnem(text);
            }
            if (!(d > 0)) errmsg("Increase for reconstructions of continuous characters must be greater than 0");
            // values lie within 0-65: a step beyond that range tries only
            // the ends, as the default does (and cannot overflow)
            gincrease = static_cast<int>(std::lround(std::min(d, DEFAULT_INCREASE / 1000.0) * 1000));
            if (gincrease < 1) gincrease = 1;
            flags |= RECS_STEP;
        } else if (ch == '+') {
            gdoincdecs = 1;
        } else {
            int n = gtnu();
            if (n <= 0) errmsg("Must specify sample size...");
            if (ch == '/') samplesize = n;
            else randop = n;
        }
    }
}

} // namespace

void effect_iterrecs(double* values, const char* fname, int tree, int character, int flags, int n, int d,
                     void* parser)
{
    // the enclosing level's options, set back when this one ends: its
    // reconstructions are still being delivered
    struct keep_settings {
        int increase = gincrease, diffs = gdoincdecs, randop = gdo_randop;
        ~keep_settings()
        {
            gincrease = increase;
            gdoincdecs = diffs;
            gdo_randop = randop;
        }
    } keep;
    gincrease = DEFAULT_INCREASE;
    gdoincdecs = 0;
    gdo_randop = 0;
    int samplesize = 0, randop = 0;
    int input_level = giveme_curproc_level();
    if (!values) {
        tree = imacnu();
        isatree(tree);
        character = imacnu();
        isachar(character);
    }
    if (charcodes[character].type == LANDMARK_TYPE)
        myerr("Sorry, reconstructions for a landmark character (i.e. %i) cannot be iterated", character);
    if (!values) {
        flags = 0;
        read_options(character, flags, samplesize, randop);
    } else {
        if (flags & RECS_SAMPLE) samplesize = n;
        if (flags & RECS_RANDOM) randop = n;
        if (flags & RECS_STEP) gincrease = flags & (RECS_SAMPLE | RECS_RANDOM) ? d : n;
        if (flags & RECS_DIFFS) gdoincdecs = 1;
    }
    const short* source = gettre(tree);
    // the block (or the C script's function) runs on the data and the tree
    body_scope body(body_runs_on_data);
    int level = open_recs_level();
    curse_recs_force_states[level] = (flags & RECS_FORCE) != 0;
    int nodes = source[nt];
    if (!values)
        curse_recs_varstart[level] =
            read_recs_target(nodes, "Command \"iterrecs\" (iterate reconstructions) can't\nuse specified variable; iterrecs");
    recs_level L;
    L.level = level;
    L.values = values;
    L.fname = fname;
    L.parser = parser;
    L.samplesize = samplesize;
    gdo_randop = randop;
    L.w.increase = gincrease;
    L.w.step_given = (flags & RECS_STEP) != 0;
    take_level_tables(L, source, character);
    if (!values) {
        copy_recs_block(level, 0, recs_words{"iterrecs", "endrecs", "Cannot nest iterrecs (change mxproc)", nullptr},
                        input_level);
        int cell = curse_recs_varstart[level];
        if (usvarname && usvarname[cell]) myp("Doing tree %i, char. %i, and var. %s", tree, character, usvarname[cell]);
        else myp("Doing tree %i, char. %i, and var. %i (unnamed)", tree, character, cell);
        if (samplesize) myp(" (sampling up to %i reconsts.)", samplesize);
        myp("\n");
    }
    iterate_reconstructions_for_user(L, character);
    close_recs_level(level);
}

void iterrecscom()
{
    script_checks();
    if (doautowt) errmsg("Sorry, can't iterate reconstructions under auto-weighted optimization");
    if (recs_limit_form("reconstructions")) return;
    effect_iterrecs(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr);
}

static double recsteps_x(const char*) { return dgscorlim; }

void recs_expressions()
{
    static const expression_rec rows[] = {{"recsteps", recsteps_x}, {nullptr, nullptr}};
    add_expressions(rows);
}
