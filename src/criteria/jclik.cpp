// Jukes-Cantor likelihood of trees: the command "lik" and the expression
// "lik", with branch lengths optimized by passes of single-branch trials on
// the partial-likelihood engine (likengine.cpp).
#include "criteria/lik.h"
#include "criteria/likengine.h"
#include "criteria/lik_state.h"
#include "criteria/likset.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/map.h"
#include "optim/optmem.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <string>
#include <vector>

static constexpr double adjust = 2.0;          // first step factor of a pass (before its division)
static constexpr double adjust_factor = 1.2;   // the step factor shrinks by this every pass

// The value of the tree with the current length of branch x.
static double value_at(lik_space& L, int x) { return lik_branch(L, x); }

// Optimizes the branch lengths of tree (number treeno) and returns -ln L.
static double dolik(lik_space& L, const short* tree, int treeno)
{
    lik_random_order(L, tree[nt]);
    lik_prepare_tree(L, tree, treeno);
    lik_initial_lengths(L, nullptr);
    double c = lik_full_pass(L);
    double s = adjust, g = 0, predicted = c;
    double gain = 0;          // what the last pass gained
    bool stabilized = false;
    std::vector<unsigned char> improved_here(static_cast<size_t>(nodz), 0);
    for (int p = 1; p <= outpasses; ++p) {
        const int e = p - 1;
        s /= adjust_factor;
        report_pass_head(p, "%g", s, c);
        double o = 0;
        int m = -1;
        bool improved = false;
        for (int x = 0; x < nodz; ++x) {
            L.storlen[x] = L.blen[x];
            improved_here[static_cast<size_t>(x)] = 0;
        }
        int k0 = e >= 4 ? 0 : inpasses > 4 ? inpasses - 5 : 2;
        if (k0 > 10) k0 = 10;
        for (int i = L.tbas - 1; i >= 0; --i) {
            int x = L.brali[i];
            if (!L.in_tree(x)) continue;
            L.storlen[x] = L.blen[x];
            double u = value_at(L, x);
            double w = s;
            for (int count = k0; count < inpasses; ++count) {
                if (-delta <= w && w <= delta) break;
                double b = L.blen[x];
                double len = b * (1 + w);
                L.blen[x] = len == 0 ? 1e-6 : len;
                double E = value_at(L, x);
                bool stop = false;
                if (E < u) {
                    if (c - E > o) {
                        o = c - E;
                        m = x;
                    }
                    u = E;
                    improved = true;
                    improved_here[static_cast<size_t>(x)] = 1;
                } else {
                    L.blen[x] = b;
                    if (E - c < delta) stop = true;
                    else {
                        w = -w / 2;
                        if (w == -1) w = -0.999;
                    }
                }
                if (e >= 10 && improved_here[static_cast<size_t>(x)]) lik_full_pass(L);
                if (stop) break;
            }
            if (p == 1) g += c - u;
        }
        // The changes of a pass were each measured with the others as they
        // were; together they may lose. Then only the best single change
        // stays, or none, and the value is computed again, so that every
        // pass ends with lengths and vectors that give its value and the
        // value never rises from pass to pass.
        double h = c;
        bool settled = true;
        if (improved) {
            h = lik_full_pass(L);
            if (h > c) {
                for (int x = 0; x < nodz; ++x)
                    if (x != m) L.blen[x] = L.storlen[x];
                h = lik_full_pass(L);
                if (h > c) {
                    if (m >= 0) L.blen[m] = L.storlen[m];
                    h = lik_full_pass(L);
                }
                settled = false;
            }
        }
        if (p == 1) predicted = c - g;
        if (report_status) {
            if (p == 1) snprintf(aprinbuf, sizeof aprinbuf, " %f (predicted: %f)\n", h, predicted);
            else snprintf(aprinbuf, sizeof aprinbuf, " %f \n", h);
            joinem(aprinbuf);
        }
        gain = c - h;
        if (e >= 6 && settled && (!improved || c - h < ldelta)) {
            report_stabilized(p, improved, c - h);
            stabilized = true;
            break;
        }
        c = h;
    }
    // passes that ran out while the last still gained ldelta or more left
    // the lengths short of their optimum
    L.last_gain = gain;
    L.short_of_optimum = !stabilized && gain >= ldelta;
    double final_value = lik_down_pass(L);
    initial_error = final_value > 0 ? 100 * (predicted - final_value) / final_value : 0;
    return final_value;
}

void likcom()
{
    notreeerror();
    optmem();
    scope_flags_rec* trees = read_tree_list();
    keep_chosen(trees, trees_in_mem);
    scope_flags_rec* chars = nullptr;
    if (peep() == '/') {
        gtnb();
        chars = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
        if (read_scope(chars, 0, nc, "character", charnames)) keep_chosen(chars, nc);
        else chars = nullptr;
    }
    lik_space L;
    jc_initlikspace(L, chars);
    randinit();
    // trees whose passes ran out short of the optimum, told in one line at the end
    int done = 0, short_trees = 0, last_short = -1;
    double most = 0;
    for (int i = 0; i < trees_in_mem; ++i) {
        if (trees[i] < 1) continue;
        double v = dolik(L, mem_tree[i], i);
        myp("Ln lik (tree %i) = %f (initial error = %.2f%%)\n", i, v, initial_error);
        ++done;
        if (!L.short_of_optimum) continue;
        ++short_trees;
        last_short = i;
        if (L.last_gain > most) most = L.last_gain;
    }
    if (short_trees == 1) note_short_of_optimum(("lik (tree " + std::to_string(last_short) + ")").c_str(), most);
    else if (short_trees > 1) note_short_trees("lik", short_trees, done, most);
}

double lik4scripts(int T)
{
    optmem();
    low_mark mark;
    scope_flags_rec* chars = nullptr;
    if (peep() != ']') {
        chars = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
        if (read_scope(chars, 0, nc, "character", charnames, ']')) keep_chosen(chars, nc);
        else chars = nullptr;
    }
    if (gtnb() != ']') errmsg("need closing brackets!");
    lik_space L;
    jc_initlikspace(L, chars);
    double v = dolik(L, mem_tree[T], T);
    if (L.short_of_optimum) note_short_of_optimum(("lik[" + std::to_string(T) + "]").c_str(), L.last_gain);
    return v;
}
