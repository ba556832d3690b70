// Tree rebuilding: cycles that clip clades chosen at random, put them back one
// at a time where they add least, and swap the result by TBR, keeping the
// trees found in a list of tree slots; the search goes back to the best tree
// after many cycles well above it, and rounds of cycles may end by
// hybridizing the trees of the list. Run by "rebuild" and inside the
// replications of "xmult".
#include "search/strategy/rebuild.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/hybrid.h"
#include "search/strategy/rebuild_state.h"
#include "search/swap/memtrees.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Per-cycle work arrays, allocated once per rebuild (hinod entries each).
struct rebuild_work {
    short* order;      // internal nodes, parents before children
    int norder;
    short* cand;       // candidates in shuffled order
    short* perm;
    short* pos;        // each node's position among the candidates, -1 none
    char* selected;    // per node
    char* flagged;     // per candidate position
    short* list;       // the clip list
    char* dropped;     // per list entry
    short* listpos;    // each node's position in the clip list, -1 none
    short* minpos;     // smallest list position in each node's clade
    short* spare;      // a tree
};

rebuild_work W;


bool random_bit() { return riduda_rand() & 1; }

// The tree of a slot into the working tree (collapse marks cleared).
void take_tree(short* to, const short* from)
{
    for (int i = 0; i < hinod; ++i) to[i] = static_cast<short>(parent_of(from, i));
}

// A tree into a slot, renumbered canonically and collapsed by the rule in
// force, so that equal trees have equal entries; returns its hash.
int put_tree(const short* tree, short* slot)
{
    if (slot != tree) memcpy(slot, tree, static_cast<size_t>(hinod) * sizeof(short));
    schoptimize(slot, sch_inner_sets);
    schcollapser(slot, nodsuprt);
    return nodreset(slot, nodsuprt);
}

// The node sets of a node out of the tree, emptied.
void set_all_to_zero(int node)
{
    for (int k = 0; k < char_cells; ++k) pem[node].down[k] = pem[node].final[k] = 0;
    if (!have_unpacked) return;
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int n = indcc[sankoff_record(j)].num_states;
        for (int l = 0; l < n; ++l) wkcostmat[node].down_costs[j][l] = wkcostmat[node].final_costs[j][l] = 0xffff;
    }
    for (int j = 0; j < num_cont; ++j) contmat[node].down_iv[j] = contmat[node].final_iv[j] = 0;
}

// Moves each listed node whose clade holds a node listed earlier to that
// earlier place, so clipped ancestors go back before their clipped members.
void ancestors_first(int n)
{
    for (int pass = 0; pass < 5; ++pass) {
        for (int i = 0; i < hinod; ++i) W.minpos[i] = W.listpos[i] >= 0 ? W.listpos[i] : 0x7fff;
        for (int k = W.norder - 1; k >= 0; --k) {
            int v = W.order[k];
            for (int c : {static_cast<int>(lef[v]), static_cast<int>(rig[v])})
                W.minpos[v] = std::min(W.minpos[v], W.minpos[c]);
        }
        int moved = 0;
        for (int i = 0; i < n; ++i) {
            int x = W.list[i];
            if (x < ntax) continue;
            int below = std::min(W.minpos[lef[x]], W.minpos[rig[x]]);
            int at = W.listpos[x];
            if (below >= at) continue;
            for (int j = at; j > below; --j) {
                W.list[j] = W.list[j - 1];
                W.listpos[W.list[j]] = static_cast<short>(j);
            }
            W.list[below] = static_cast<short>(x);
            W.listpos[x] = static_cast<short>(below);
            ++moved;
        }
        if (!moved || moved * 20 < n) break;
    }
}

// Detaches the clade of f: its parent g becomes its free node (entry 0, both
// descendants f) and f's sister takes g's place.
void detach(short* tree, int f)
{
    int g = parent_of(tree, f), y = sis[f], gg = parent_of(tree, g);
    tree[y] = static_cast<short>(gg);
    if (gg != ntax && !tree[gg]) {
        lef[gg] = rig[gg] = static_cast<short>(y);
    } else {
        if (lef[gg] == g) lef[gg] = static_cast<short>(y);
        else rig[gg] = static_cast<short>(y);
        int z = sis[g];
        sis[y] = static_cast<short>(z);
        sis[z] = static_cast<short>(y);
    }
    tree[g] = 0;
    lef[g] = rig[g] = static_cast<short>(f);
}

}  // namespace

void schoptimize_for_rebuilding(short* tree)
{
    sch_curtree = tree;
    dodn_fn down = packed_down_function();
    reset_step_counters();
    if (nc8)
        for (int k = W.norder - 1; k >= 0; --k) down(W.order[k]);
    if (have_unpacked) {
        continuous_length = 0;
        for (int k = W.norder - 1; k >= 0; --k) xdodn(W.order[k]);
    }
    set_root_finals();
    auto up_pass = [](int v) {
        if (nc8) doup(v);
        if (have_unpacked) xdoup(v);
    };
    for (int k = 1; k < W.norder; ++k)
        if (tree[W.order[k]]) up_pass(W.order[k]);
    for (int t = 0; t < ntax; ++t) {
        int p = parent_of(tree, t);
        if (p == ntax || tree[p]) up_pass(t);
    }
    for (int k = 1; k < W.norder; ++k)
        if (!tree[W.order[k]]) set_all_to_zero(W.order[k]);
}

void rebuild_wagner(short* tree, const short* list, int n)
{
    sch_curtree = tree;
    schoptimize_for_rebuilding(tree);
    insertion_order order;
    order.randomized = xrandom_addseq != 0;
    order.whole = true;
    if (order.randomized) {
        order.used_positions = ntax - 1;
        quick_randomlist(ntax - 1, xrandseq, 0, -1);
    }
    install_fit_checker();
    for (int i = 0; i < n; ++i) {
        if (i > 150 && i % 25 == 0) {
            report_search_status(0, -1.0);
            if (userstop) return;
        }
        if (list[i] < 0) continue;
        place_item(tree, list[i], i, PLACE_CLADE, order);
    }
}

double do_the_rebuild(short* tree)
{
    binmksis(tree);
    W.norder = binoptlist(tree, W.order);
    if (cncpos || cncneg || use_treeconstraints) errmsg("Sorry, cannot rebuild trees with constraints");
    // how many clades, and how large
    int d;
    if (rebuild_abs_clips) {
        d = rebuild_abs_min < rebuild_abs_clips
                ? rebuild_abs_min + riduda_rand() % (rebuild_abs_clips - rebuild_abs_min + 1)
                : rebuild_abs_clips;
    } else {
        d = ntax * rebuild_maxclip < 200 ? 2 : ntax * rebuild_maxclip / 100;
        if (random_bit()) {
            int g = std::max(3, ntax / 50);
            d += random_bit() ? g : -g;
            if (d < 2) d = 2;
        }
    }
    if (2 * d > ntax) d = ntax / 2;
    int m = rebuild_abs_max ? rebuild_abs_max : ntax * rebuild_maxsz >= 100 ? ntax * rebuild_maxsz / 100 : 1;
    // the candidates, shuffled
    int ncand = 0;
    for (int k = 1; k < hinod; ++k) {
        W.pos[k] = -1;
        W.selected[k] = 0;
        W.listpos[k] = -1;
        if (k == ntax) continue;
        if (k < ntax || (parent_of(tree, k) != ntax && tnodsize[k] <= m)) W.perm[ncand++] = static_cast<short>(k);
    }
    W.pos[0] = W.pos[ntax] = W.listpos[0] = W.listpos[ntax] = -1;
    W.selected[0] = W.selected[ntax] = 0;
    quick_randomlist(ncand, W.cand, 0, -1);
    for (int i = 0; i < ncand; ++i) {
        W.cand[i] = W.perm[W.cand[i]];
        W.pos[W.cand[i]] = static_cast<short>(i);
        W.flagged[i] = 0;
    }
    // selection
    int chosen = 0;
    for (int i = 0; i < ncand && chosen < d; ++i) {
        int x = W.cand[i];
        if (m > 1 && W.selected[parent_of(tree, x)]) continue;
        W.selected[x] = W.flagged[i] = 1;
        ++chosen;
    }
    if (m > 1)
        for (int i = 0; i < ncand; ++i) {
            int x = W.cand[i];
            if (!W.flagged[i] || !W.selected[parent_of(tree, x)]) continue;
            int p = parent_of(tree, x), y = sis[x];
            W.selected[p] = W.flagged[W.pos[p]] = 0;
            if (W.pos[y] >= 0 && !W.selected[y] && (y < ntax || (!W.selected[lef[y]] && !W.selected[rig[y]]))) {
                W.selected[y] = W.flagged[W.pos[y]] = 1;
            }
        }
    int n = 0;
    for (int i = 0; i < ncand; ++i)
        if (W.flagged[i]) {
            W.listpos[W.cand[i]] = static_cast<short>(n);
            W.list[n++] = W.cand[i];
        }
    if (m > 3 && rebuild_ancestors_first) ancestors_first(n);
    for (int i = 0; i < n; ++i) W.dropped[i] = 0;
    if (m > 2)
        for (int v = ntax + 1; v < hinod; ++v) {
            if (parent_of(tree, v) == ntax) continue;
            int l = lef[v], r = rig[v], p = parent_of(tree, v);
            if (W.listpos[l] < 0 || W.listpos[r] < 0 || W.listpos[p] < 0) continue;
            int which = riduda_rand() % 3;
            W.dropped[W.listpos[which == 1 ? l : which == 2 ? r : p]] = 1;
        }
    // clipping, in list order
    for (int i = 0; i < n; ++i) {
        if (W.dropped[i]) continue;
        int f = W.list[i], g = parent_of(tree, f);
        if (g == ntax) {  // moved up beside the outgroup by an earlier clip
            W.dropped[i] = 1;
            continue;
        }
        int v = g;
        while (v != ntax && tree[v]) v = parent_of(tree, v);
        bool attached = v == ntax;
        if (attached && tnodsize[ntax] - tnodsize[f] <= 3) {
            W.dropped[i] = 1;
            continue;
        }
        if (m > 2 && W.listpos[sis[f]] >= 0 && W.listpos[parent_of(tree, g)] >= 0) {
            if (random_bit()) {
                W.dropped[i] = 1;
                continue;
            }
            W.dropped[W.listpos[sis[f]]] = 1;
        }
        if (attached)
            for (int a = g;; a = parent_of(tree, a)) {
                tnodsize[a] = static_cast<short>(tnodsize[a] - tnodsize[f]);
                if (a == ntax) break;
            }
        detach(tree, f);
    }
    for (int i = 0; i < n; ++i)
        if (W.dropped[i]) W.list[i] = -1;
    rebuild_wagner(tree, W.list, n);
    if (userstop) return NO_SCORE;
    return tbrswap(tree, 0, 0);
}

namespace {

// Everything a rebuild changes for its own run, given back on every way out.
struct rebuild_scope {
    int ranseed_was = ranseed, skip_seed_was = skip_seed_nit, reps_was = xreport_status_reps;
    char* mark = losegis();
    ~rebuild_scope()
    {
        ranseed = ranseed_was;
        skip_seed_nit = skip_seed_was;
        xreport_status_reps = reps_was;
        loset_if_valid(mark);
    }
};

}  // namespace

double rebuild_tree(short* tree, int first, int* count, int cycles, double giveup)
{
    double s0 = schoptimize(tree, sch_score);
    bool hybrid = rebuild_numhybrid && rebuild_samplesize;
    if (hybrid && first + rebuild_samplesize + 2 > maxtrees) {
        char text[160];
        snprintf(text, sizeof text, "Can't hybridize with samplesize %i and space for only %i additional trees\n",
                 rebuild_samplesize, maxtrees - trees_in_mem);
        errmsg(text);
    }
    if (cncpos || cncneg || use_treeconstraints) errmsg("Sorry, cannot rebuild trees with constraints");
    int room = hybrid ? rebuild_samplesize : maxtrees - first;
    rebuild_scope scope;
    auto h = static_cast<uint32_t>(hinod);
    W.order = lo_alloc<short>(h);
    W.cand = lo_alloc<short>(h);
    W.perm = lo_alloc<short>(h);
    W.pos = lo_alloc<short>(h);
    W.selected = lo_alloc<char>(h);
    W.flagged = lo_alloc<char>(h);
    W.list = lo_alloc<short>(h);
    W.dropped = lo_alloc<char>(h);
    W.listpos = lo_alloc<short>(h);
    W.minpos = lo_alloc<short>(h);
    W.spare = lo_alloc<short>(h + 1);
    auto ends = static_cast<uint32_t>(std::max(maxtrees - first, 1));
    double* scores = lo_alloc<double>(ends);
    short** slots = lo_alloc<short*>(ends);
    for (int k = 0; k < maxtrees - first; ++k) slots[k] = mem_tree[first + k];

    rebuildsdone = 0;
    if (overall_bestscore < 0 || s0 < overall_bestscore) overall_bestscore = s0;
    curalg = alg_rebuild;
    randinit();
    skip_seed_nit = 1;
    ranseed = -1;
    current_replication = 0;
    int given = *count;
    // the list holds at most `room` trees: with hybridization, trees in memory
    // past the sample give way to those the rebuilding finds
    int n = std::min(std::max(given, 1), room);
    // a tree into slot k of the list, with its record for the hash chains
    auto store = [&](int k, const short* t, double s) {
        treechk[first + k].bucket = put_tree(t, slots[k]);
        treechk[first + k].score = s;
        scores[k] = s;
    };
    store(0, tree, s0);
    for (int k = 1; k < n; ++k) scores[k] = schoptimize(slots[k], sch_score);
    double b = s0, w = s0;
    int best = 0, worst = 0, r = 0;
    hybrid_cycles_done = 0;
    if (cycles < 1) {
        *count = 0;
        return s0;
    }
    bool keep_scores = rebuild_keepalltrees || hybrid;
    // whether the tree in `t` equals one of the list (with hybridization,
    // only those of its score)
    auto listed = [&](const short* t, double s, int skip) {
        for (int k = 0; k < n && k < room; ++k)
            if (k != skip && (!hybrid || score_same(scores[k], s, score_tol)) && equal_trees(slots[k], t)) return true;
        return false;
    };
    auto find_worst = [&] {
        bool down = random_bit();
        worst = down ? n - 1 : 0;
        for (int k = 0; k < n; ++k) {
            int j = down ? n - 1 - k : k;
            if (scores[j] > scores[worst]) worst = j;
        }
        w = scores[worst];
    };
    int done = 0, rounds = 0;
    for (int i = 1; i <= cycles; ++i) {
        int cycle = i;
        if (!xmulting) current_treenum = done;
        ++rebuildsdone;
        if (i == 0 && hybrid) ++current_replication;
        double s = do_the_rebuild(tree);
        bool stopped = s >= NO_SCORE;
        if (!stopped && !keep_scores) {
            if (s <= b + suboptimal && (n < room || s < b)) {
                if (s < b) n = 0;
                store(n, tree, s);
                if (!listed(slots[n], s, n)) {
                    if (s <= b) best = n;
                    ++n;
                }
            }
        } else if (!stopped) {
            if (n < room) {
                store(n, tree, s);
                if (!listed(slots[n], s, n)) {
                    if (s < b) best = n;
                    if (s > w) {
                        w = s;
                        worst = n;
                    }
                    ++n;
                }
            } else if (s < w) {
                int bucket = put_tree(tree, W.spare);
                if (!listed(W.spare, s, -1)) {
                    memcpy(slots[worst], W.spare, static_cast<size_t>(hinod) * sizeof(short));
                    treechk[first + worst].bucket = bucket;
                    treechk[first + worst].score = scores[worst] = s;
                    if (s < b) best = worst;
                    find_worst();
                }
            }
        }
        bool end_after = false;
        bool hybridized = false;
        if (!stopped && i == cycles && rebuild_numhybrid && giveup < s) {
            hybridized = true;
            if (!xmulting && xreport_status_reps) {
                if (overall_bestscore < 0 || std::min(s, b) < overall_bestscore) overall_bestscore = std::min(s, b);
                if (current_replication % xreport_status_reps == 0) report_search_status(1, std::min(s, b));
            }
            xreport_status_reps = 0;
            // a stop may cut every scoring of the round: the best tree of the
            // list before it is then kept, whole and with its exact score
            int top = 0;
            for (int k = 1; k < n; ++k)
                if (scores[k] < scores[top]) top = k;
            std::vector<short> top_tree(slots[top], slots[top] + hinod);
            double top_score = scores[top];
            char* mark = losegis();
            int capacity = room + 2;
            assign_memory_for_hybrid(capacity, ntax, hinod);
            int cnt = n;
            // under self-weighting a stop cuts a scoring: the scores known stand
            double* known = lo_alloc<double>(static_cast<uint32_t>(capacity));
            std::copy(scores, scores + n, known);
            b = hybridize_tree_set(&cnt, slots, hyb_numinrounds, capacity, fuseswapit, giveup > 0 ? giveup : -1,
                                   known);
            xreport_status_reps = scope.reps_was;
            curalg = alg_rebuild;
            int e = 0;
            for (int k = 0; k < cnt; ++k) {
                double sk = step_score(known[k], schoptimize(slots[k], sch_score));
                if (!score_within(sk, b, score_tol)) continue;
                if (k != e) memcpy(slots[e], slots[k], static_cast<size_t>(hinod) * sizeof(short));
                scores[e++] = sk;
            }
            if (e == 0) {
                std::copy(top_tree.begin(), top_tree.end(), slots[0]);
                scores[e++] = b = top_score;
            }
            loset(mark);
            ++rounds;
            bool last = rounds >= rebuild_numhybrid;
            if (rebuild_dumpexcess && rebuild_samplesize < 10 * e && !last) {
                int k = (rebuild_samplesize + 9) / 10;
                for (int j = 0; j < k; ++j) {
                    int from = j + riduda_rand() % (e - j);
                    if (from != j) {
                        memcpy(slots[j], slots[from], static_cast<size_t>(hinod) * sizeof(short));
                        scores[j] = scores[from];
                    }
                }
                n = k;
            } else n = e;
            for (int k = 0; k < n; ++k) store(k, slots[k], scores[k]);
            best = riduda_rand() % n;
            take_tree(tree, slots[best]);
            find_worst();
            r = 1;
            if (last) end_after = true;
            else i = -1;
        } else r = s > b + excess_to_reset ? r + 1 : 1;
        if (cycle > 0 && rebuild_reset && r % rebuild_reset == 0) {
            take_tree(tree, slots[best]);
            r = 1;
        }
        if (!stopped) b = std::min(b, s);
        if (overall_bestscore < 0 || b < overall_bestscore) overall_bestscore = b;
        ++done;
        if (giveup > 0 && b <= giveup) break;
        rebuildsdone = done;
        double shown = stopped ? b : s;
        if (xreport_status_trees) {
            if (done % xreport_status_trees == 0) report_search_status(1, xmulting ? b : shown);
        } else if (hybridized && !xmulting && xreport_status_reps) {
            if (current_replication % xreport_status_reps == 0) report_search_status(1, shown);
        } else report_search_status(0, shown);
        if (end_after || stop_between_replications()) break;
        curalg = alg_rebuild;
    }
    rebuildsdone = done;
    hybrid_cycles_done = rounds;
    *count = n - given;
    // the best tree found, also when the last cycle was stopped half-way
    take_tree(tree, slots[best]);
    return b;
}
