// Mk-model likelihood with one length per branch: the expressions "mklik"
// (every length optimized) and "fixlik" (lengths from an array, a variable or
// the tree tags; the negative ones optimized), and the optimizer that "mkmap"
// shares. The vectors are those of the engine (likengine.cpp).
#include "criteria/lik.h"
#include "criteria/likset.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr double DEFAULT_STEP = 0.0666;          // first step when "lset speed" is not set
constexpr double SMALLEST_STEP = 1e-6;
constexpr double NEAR_ONE = 0.9999999999999;     // highest two-state probability of no change tried
constexpr double SMALLEST_EXCESS = 1.000310945187266e-13;

// A node of the tree that has a branch: internal, or a taxon in the tree.
bool mk_has_branch(const lik_space& L, int x) { return L.in_tree(x); }

// The length a step moves a branch to: the length seen as a two-state
// probability of no change, moved by step.
double stepped_length(double len, double step)
{
    double q = 0.5 + 0.5 * std::exp(-len) + step;
    if (q >= 1) q = NEAR_ONE;
    double excess = q <= 0.5 ? SMALLEST_EXCESS : q - 0.5;
    return -std::log(2.0) - std::log(excess);
}

// The smallest and the largest branch length of the tree, the two root
// branches taken as one, for "regalfa" and "regbeta".
void store_length_range(const lik_space& L)
{
    double low = 1e51, high = 0;
    const int a = L.kid0[nt], b = L.kid1[nt];
    for (int x = 0; x < L.tbas; ++x) {
        if (!mk_has_branch(L, x)) continue;
        double len = x == a || x == b ? L.blen[a] + L.blen[b] : L.blen[x];
        if (len < low) low = len;
        if (len > high) high = len;
    }
    set_length_range(low, high);
}

// Passes of single-branch trials over the lengths (marked ones only when
// marks is given), on a prepared tree; -ln L after a last full pass.
double mk_optimize(lik_space& L, const unsigned char* marks)
{
    lik_initial_lengths(L, marks);
    double e = lik_full_pass(L);
    double d = lik_chg_stren > 0 ? lik_chg_stren : DEFAULT_STEP;
    double gain = 0;          // what the last pass gained
    bool stabilized = false;
    for (int p = 1; p <= outpasses && d >= SMALLEST_STEP; ++p) {
        report_pass_head(p, "%.4f", d, e);
        double r = 0;
        int m = -1;
        bool improved = false;
        for (int x = 0; x < nodz; ++x) L.storlen[x] = L.blen[x];
        for (int i = L.tbas - 1; i >= 0; --i) {
            int x = L.brali[i];
            if (!mk_has_branch(L, x) || (marks && !marks[x])) continue;
            double v = lik_branch(L, x);
            double w = 1, b = d;
            for (int trial = 1;; ++trial) {
                double old = L.blen[x];
                L.blen[x] = stepped_length(old, b * w);
                double now = lik_branch(L, x);
                if (v <= now) {
                    // a rejected length never stays, also when the step has run out
                    L.blen[x] = old;
                    b *= 0.9;
                    if (b < SMALLEST_STEP || w == -1) break;
                    w = -1;
                } else {
                    if (e - now > r) {
                        r = e - now;
                        m = x;
                    }
                    v = now;
                    improved = true;
                }
                if (p <= 4 && trial >= 2) break;
            }
        }
        // changes measured one at a time may lose together: then only the
        // best single change stays, or none, so that the value never rises
        double t = e;
        if (improved) {
            t = lik_full_pass(L);
            if (t > e) {
                for (int x = 0; x < nodz; ++x)
                    if (x != m) L.blen[x] = L.storlen[x];
                t = lik_full_pass(L);
                if (t > e && m >= 0) {
                    L.blen[m] = L.storlen[m];
                    t = lik_full_pass(L);
                }
            }
        }
        if (report_status) {
            snprintf(aprinbuf, sizeof aprinbuf, " %f \n", t);
            joinem(aprinbuf);
        }
        gain = e - t;
        if (p >= 6 && (!improved || e - t < ldelta)) {
            report_stabilized(p, improved, e - t);
            stabilized = true;
            break;
        }
        d = d > 0.005 ? d / 3 : d / 1.5;
        e = t;
    }
    // the passes ran out (the step had not) while the last still gained
    // ldelta or more: the lengths are short of their optimum
    L.last_gain = gain;
    L.short_of_optimum = !stabilized && d >= SMALLEST_STEP && gain >= ldelta;
    return lik_full_pass(L);
}

void prepare(lik_space& L, const short* tree, int treeno)
{
    L.short_of_optimum = false;
    lik_random_order(L, tree[nt]);
    lik_prepare_tree(L, tree, treeno);
    lik_set_constadd(L);
}

// The state space, the buffers and terminal vectors of an Mk calculation.
void begin_mk(lik_space& L)
{
    optmem();
    set_global_statespace();
    mk_initlikspace(L);
}

// The table of a branch-length expression: lengths per node, or each
// character's -ln L.
void mk_table(const lik_space& L, int T, double total, const char* lengths_title, const char* liks_title)
{
    if (!report_status) return;
    char title[256];
    if (L_display_brlen) {
        snprintf(title, sizeof title, lengths_title, T);
        std::string full = std::string(title) + statespace_suffix();
        print_node_table(full.c_str(), L.blen, L.tbas);
    } else {
        snprintf(title, sizeof title, liks_title, T, total);
        std::string full = std::string(title) + statespace_suffix();
        print_fit_table(full.c_str());
    }
}

} // namespace

double mk_dolik(lik_space& L, const short* tree, int treeno, const unsigned char* marks)
{
    prepare(L, tree, treeno);
    double v = mk_optimize(L, marks);
    store_length_range(L);
    return v;
}

double fix_dolik(lik_space& L, const short* tree, int treeno, int var, const double* values)
{
    prepare(L, tree, treeno);
    if (!values && var < 0 && !txtdatin)
        errmsg("For fixed branch-length likelihood calculations,\nmust give branch lengths as tags");
    bool some_negative = false;
    for (int x = L.tbas - 1; x >= 0; --x) {
        if (x == nt) continue;
        double len;
        if (values) len = values[x];
        else if (var < 0) {
            const char* text = txtrmsg && x < nodz ? txtrmsg[x] : nullptr;
            len = text && (text[0] == '.' || isdigit(static_cast<unsigned char>(text[0]))) ? atof(text) : 0;
        } else len = getvar(var + x);
        L.blen[x] = len;
        if (len < 0 && mk_has_branch(L, x)) some_negative = true;
    }
    double v;
    if (!some_negative) v = lik_full_pass(L);
    else {
        low_mark mark;
        unsigned char* marks = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
        for (int x = 0; x < L.tbas; ++x) marks[x] = mk_has_branch(L, x) && L.blen[x] < 0;
        v = mk_optimize(L, marks);
    }
    store_length_range(L);
    return v;
}

double mklik(int T)
{
    low_mark mark;
    lik_space L;
    begin_mk(L);
    set_length_range(1e51, 0);
    double v = mk_dolik(L, mem_tree[T], T, nullptr);
    mk_table(L, T, v, "Branch lengths (tree %i), Mk model", "LogLik Values (tree %i), total %.6f, Mk model");
    if (L.short_of_optimum) note_short_of_optimum(("mklik[" + std::to_string(T) + "]").c_str(), L.last_gain);
    return v;
}

double fixlik(int T, int var, const double* values)
{
    low_mark mark;
    lik_space L;
    begin_mk(L);
    set_length_range(1e51, 0);
    double v = fix_dolik(L, mem_tree[T], T, var, values);
    mk_table(L, T, v, "Branch lengths (tree %i), from tree-tags", "LogLik Values (tree %i), total %.6f, fixed branch lengths");
    if (L.short_of_optimum) note_short_of_optimum(("fixlik[" + std::to_string(T) + "]").c_str(), L.last_gain);
    return v;
}
