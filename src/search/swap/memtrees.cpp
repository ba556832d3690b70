// Trees in memory during a search: canonical renumbering with the collapsed
// branches marked, the 7-bit hash and its 128 chains, equality of collapsed
// trees, storing without duplicates, cleaning the buffer before and after a
// search (the binary-tree operations are in search/pack/bintrees.cpp).
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/settings.h"
#include "search/swap/memtrees.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/handovers.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/swap/swappers.h"
#include "search/swap/collapsers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// First uncollapsed proper ancestor of node i.
static inline int uncollapsed_ancestor(const short* tree, int i)
{
    int a = parent_of(tree, i);
    while (a != ntax && is_collapsed(tree, a)) a = parent_of(tree, a);
    return a;
}

int nodreset(short* tree, short* support)
{
    short* map = nodlist;
    for (int v = ntax; v < hinod; ++v) map[v] = 0;
    map[ntax] = static_cast<short>(ntax);
    short* out = tmptbuf;
    out[0] = static_cast<short>(ntax);
    int nextsup = ntax + 1, nextcol = 2 * ntax - 2;
    for (int j = 1; j < ntax; ++j) {
        int cur = j, newcur = j;
        while (true) {
            int b = parent_of(tree, cur);
            if (map[b]) {
                out[newcur] = map[b];
                break;
            }
            map[b] = static_cast<short>(support[b] ? nextsup++ : nextcol--);
            out[newcur] = map[b];
            newcur = map[b];
            cur = b;
        }
    }
    for (int v = nextcol + 1; v < hinod; ++v) out[v] = static_cast<short>(out[v] | COLLAPSED);
    out[ntax] = static_cast<short>(hinod);
    memcpy(tree, out, static_cast<size_t>(hinod) * sizeof(short));
    unsigned v = 0;
    for (int j = 1; j < nextsup; ++j) {
        if (j == ntax) continue;
        v ^= static_cast<unsigned>(uncollapsed_ancestor(tree, j));
    }
    return static_cast<int>((v ^ (v >> 8)) & 0x7f);
}

int equal_trees(const short* a, const short* b)
{
    if (!collapse_level) {
        for (int i = 1; i < hinod; ++i)
            if (a[i] != b[i]) return 0;
        return 1;
    }
    for (int i = 1; i < hinod; ++i) {
        if (i == ntax) continue;
        bool ca = is_collapsed(a, i), cb = is_collapsed(b, i);
        if (ca != cb) return 0;
        if (ca) continue;
        int pa = parent_of(a, i), pb = parent_of(b, i);
        if (pa == ntax || pb == ntax) {
            if (pa != pb) return 0;
            continue;
        }
        if (uncollapsed_ancestor(a, i) != uncollapsed_ancestor(b, i)) return 0;
    }
    return 1;
}

void empty_hash_chains()
{
    if (!treechklist) return;
    for (int b = 0; b < TREECHK_BUCKETS; ++b) treechklist[b].next = nullptr;
}

void link_tree_record(int slot, int bucket)
{
    treechk_rec& r = treechk[slot];
    treechk_rec& head = treechklist[bucket];
    r.bucket = bucket;
    r.tree = mem_tree[slot];
    r.prev = nullptr;
    r.next = head.next;
    if (head.next) head.next->prev = &r;
    head.next = &r;
}

void unlink_tree_record(int slot)
{
    treechk_rec& r = treechk[slot];
    treechk_rec& head = treechklist[r.bucket & 0x7f];
    for (treechk_rec* p = head.next; p; p = p->next) {
        if (p != &r) continue;
        if (r.prev) r.prev->next = r.next;
        else head.next = r.next;
        if (r.next) r.next->prev = r.prev;
        r.next = r.prev = nullptr;
        return;
    }
}

void rebuild_hash_chains()
{
    empty_hash_chains();
    for (int k = 0; k < trees_in_mem; ++k) link_tree_record(k, treechk[k].bucket & 0x7f);
}

// Scores, collapses and renumbers the tree in slot k; returns its hash.
static int prepare_slot(int slot)
{
    short* t = mem_tree[slot];
    double score;
    if (doautowt && ref_sl_score >= 0) score = ref_sl_score;
    else score = schoptimize(t, sch_inner_sets);
    ref_sl_score = -1;
    treechk[slot].score = score;
    schcollapser(t, nodsuprt);
    if (use_constraints) constcollapser(t, nodsuprt);
    return nodreset(t, nodsuprt);
}

// A tree whose scoring a stop cut (under self-weighting, where one scoring
// may take minutes) has no known score: it is never stored.
static bool cut_score(double score) { return doautowt && score >= NO_SCORE; }

// A stored tree over the limit goes; one whose score a stop left unknown
// (NO_SCORE) never does.
static bool discarded_over(double score, double limit) { return score > limit && score < NO_SCORE; }

int full_store_tree(short* tree, int slot)
{
    if (cut_score(ref_sl_score)) {
        ref_sl_score = -1;
        return 0;
    }
    // A slot already in use leaves its chain first, so that its record is
    // never linked twice.
    if (slot < trees_in_mem) unlink_tree_record(slot);
    if (tree != mem_tree[slot]) memcpy(mem_tree[slot], tree, static_cast<size_t>(hinod) * sizeof(short));
    int bucket = prepare_slot(slot);
    if (cut_score(treechk[slot].score)) {
        // the slot holds a tree that was not kept; one in use keeps its
        // record but leaves the chains until they are rebuilt
        if (slot < trees_in_mem) rebuild_hash_chains();
        return 0;
    }
    treechk[slot].bucket = bucket;
    for (treechk_rec* r = treechklist[bucket].next; r; r = r->next) {
        if (r == &treechk[slot]) continue;
        if (!equal_trees(r->tree, mem_tree[slot])) continue;
        if (collapse_level < collapse_rule1 || score_same(r->score, treechk[slot].score)) return 0;
    }
    link_tree_record(slot, bucket);
    trees_in_mem = slot + 1;
    return 1;
}

int restore_stored_tree(int from)
{
    int slot = trees_in_mem;
    short* t = mem_tree[slot];
    if (from != slot) memcpy(t, mem_tree[from], static_cast<size_t>(hinod) * sizeof(short));
    treechk[slot].score = treechk[from].score;
    for (int v = ntax; v < hinod; ++v) nodsuprt[v] = !is_collapsed(t, v);
    nodsuprt[ntax] = 1;
    int bucket = nodreset(t, nodsuprt);
    treechk[slot].bucket = bucket;
    for (treechk_rec* r = treechklist[bucket].next; r; r = r->next)
        if (r != &treechk[slot] && equal_trees(r->tree, t)) return 0;
    link_tree_record(slot, bucket);
    trees_in_mem = slot + 1;
    return 1;
}

int check_if_nutree(short* tree, int slot)
{
    if (tree != mem_tree[slot]) memcpy(mem_tree[slot], tree, static_cast<size_t>(hinod) * sizeof(short));
    int bucket = prepare_slot(slot);
    treechk[slot].bucket = bucket;
    for (treechk_rec* r = treechklist[bucket].next; r; r = r->next) {
        if (r == &treechk[slot]) continue;
        if (equal_trees(r->tree, mem_tree[slot])) return 0;
    }
    return 1;
}

short* schgettree(const short* stored)
{
    if (stored == anx) errmsg("Internal error (schsup): called schgettree to get anx!");
    for (int i = 0; i < hinod; ++i) anx[i] = static_cast<short>(parent_of(stored, i));
    return anx;
}

// Keeps the trees whose bucket is not 255, in order, with their records.
static void compact_marked_trees()
{
    int kept = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (treechk[k].bucket == 255) continue;
        if (kept != k) {
            memcpy(mem_tree[kept], mem_tree[k], static_cast<size_t>(hinod) * sizeof(short));
            treechk[kept].score = treechk[k].score;
            treechk[kept].bucket = treechk[k].bucket;
            if (treegroup_available()) memcpy(treegroup_of(kept), treegroup_of(k), sizeof(uint32_t) * treegroupcells);
        }
        ++kept;
    }
    trees_in_mem = kept;
}

double clean_mem_trees(const char* label) { return clean_mem_trees(label, 0, nullptr); }

double clean_mem_trees(const char* label, int own_from, double* own_best)
{
    double own = NO_SCORE;
    // trees of the same score as the best stay: the slack of score
    // comparisons, or more under extended implied weighting and landmarks
    double raised = (dozolf && xdozolf_stat) || actlandnc ? 1e-6 : score_slack();
    keep_setting<double> keep_suboptimal(suboptimal);  // also when a stop ends the command
    suboptimal += raised;
    double best = NO_SCORE;
    int n = trees_in_mem;
    char text[100];
    snprintf(text, sizeof text, "Checking %s trees...", label);
    // Under self-weighting a stop cuts the scoring of a tree, which may take
    // minutes, and the trees not scored stay as they are: after a search
    // (trees stored by it) with the scores they were stored with; before one
    // (trees from elsewhere) all of them, nothing discarded, their scores
    // unknown (NO_SCORE). A tree of unknown score is never discarded.
    bool cut = false;
    bool stored = strcmp(label, "existing") != 0;
    for (int i = 0; i < n; ++i) {
        dildit(i, 2 * n, text);
        short* t = mem_tree[i];
        double score;
        if (self_weighted()) {
            // the scoring reads the tree with its collapse marks ignored
            score = cut ? NO_SCORE : schoptimize(t, sch_score);
            if (score >= NO_SCORE) {
                cut = true;
                if (!stored) {
                    treechk[i].score = NO_SCORE;
                    unscored_by_stop = 1;
                    continue;
                }
                if (treechk[i].score >= NO_SCORE) continue;
                if (i >= own_from) own = std::min(own, treechk[i].score);
                if (treechk[i].score > best + suboptimal) treechk[i].bucket = 255;
                else if (treechk[i].score < best) best = treechk[i].score;
                continue;
            }
            for (int j = 0; j < hinod; ++j) t[j] = static_cast<short>(parent_of(t, j));
        } else {
            for (int j = 0; j < hinod; ++j) t[j] = static_cast<short>(parent_of(t, j));
            score = schoptimize(t, sch_score);
        }
        treechk[i].score = score;
        if (i >= own_from) own = std::min(own, score);
        if (score <= best + suboptimal) {
            // under self-weighting the scoring already left every set of
            // this tree, and its pass is a whole re-optimization: not again
            if (!self_weighted()) schoptimize(t, sch_up_only);
            if (use_constraints) prepare_constraints(t);
            schcollapser(t, nodsuprt);
            if (use_constraints) constcollapser(t, nodsuprt);
            treechk[i].bucket = nodreset(t, nodsuprt);
            if (score < best) best = score;
        } else treechk[i].bucket = 255;
    }
    // when a stop left the scores of trees not yet reached unknown, none is
    // discarded
    if (!cut || stored) {
        for (int i = 0; i < n; ++i)
            if (discarded_over(treechk[i].score, best + suboptimal)) treechk[i].bucket = 255;
        for (int k = 0; k < n; ++k) {
            dildit(n + k, 2 * n, text);
            if (treechk[k].bucket == 255) continue;
            for (int j = k + 1; j < n; ++j)
                if (treechk[j].bucket == treechk[k].bucket && equal_trees(mem_tree[k], mem_tree[j])) treechk[j].bucket = 255;
        }
        compact_marked_trees();
    }
    rebuild_hash_chains();
    erdil();
    startscore = best;
    if (own_best) *own_best = own;
    return best;
}

double best_stored_score(int from)
{
    double best = NO_SCORE;
    for (int k = from; k < trees_in_mem; ++k)
        if (treechk[k].score < best) best = treechk[k].score;
    return best;
}

double rescore_kept_trees(double known)
{
    // Under self-weighting a stop cuts every scoring: from the stop on, the
    // trees keep the exact scores they were stored with (NO_SCORE where a
    // stop left one unknown), and the best of those is reported.
    bool cut = self_weighted() && userstop;
    double best = NO_SCORE;
    int n = trees_in_mem;
    for (int k = 0; k < n; ++k) {
        if (!cut) {
            dildit(k, n, "Checking resulting trees...");
            schgettree(mem_tree[k]);
            double score = schoptimize(anx, sch_score);
            if (cut_score(score)) cut = true;
            else treechk[k].score = score;
        }
        if (treechk[k].score < best) best = treechk[k].score;
    }
    erdil();
    // no kept tree's score is known: the best the caller knew
    return best < NO_SCORE ? best : known;
}

bool score_is_kept(double s)
{
    for (int k = 0; k < trees_in_mem; ++k)
        if (score_same(treechk[k].score, s)) return true;
    return false;
}

void quick_clean_mem_trees(double best)
{
    double raised = actlandnc || num_continuous_chars || (dozolf && xdozolf_stat) ? 1e-6 : score_slack();
    suboptimal += raised;
    double limit = best + suboptimal;
    bool discarded = false;
    if (!(autocollapse_searches && collapse_level == collapse_rule1)) {
        for (int k = 0; k < trees_in_mem; ++k)
            if (discarded_over(treechk[k].score, limit)) treechk[k].bucket = 255;
    } else {
        for (int b = TREECHK_BUCKETS - 1; b >= 0; --b)
            for (treechk_rec* r = treechklist[b].next; r; r = r->next) {
                if (r->bucket == 255) continue;
                if (discarded_over(r->score, limit)) {
                    r->bucket = 255;
                    continue;
                }
                for (treechk_rec* s = r->next; s; s = s->next) {
                    if (s->bucket == 255) continue;
                    if (discarded_over(s->score, limit)) {
                        s->bucket = 255;
                        continue;
                    }
                    if (!equal_trees(r->tree, s->tree)) continue;
                    if (score_same(r->score, s->score)) {
                        suboptimal -= raised;
                        errmsg("OOps , two times the same tree!!!\n");
                    }
                    s->bucket = 255;
                    discarded = true;
                }
            }
    }
    // The records move with their trees and the chains are rebuilt, so that
    // scores, buckets and chains stay valid after the clean-up.
    compact_marked_trees();
    rebuild_hash_chains();
    suboptimal -= raised;
    if (discarded) spewem("Note: some trees of different length are identical as collapsed. Discarded.");
}

// Not while a resampling repeats its searches (jaking 1) or inside a
// sector's own commands, whose trees are not the user's. A search run from a
// scripting loop or a C script groups its trees as at the command loop, so
// that no user group goes on naming slots that now hold other trees.
void put_in_autotreegroups(int first, int end, const char* name)
{
    if (!autotreegroups || jaking == 1 || ss_recurse_level || !treegroup_available()) return;
    int g = nextautotreegroup;
    if (g >= num_treegroups) g = 0;
    int word = g / 32;
    uint32_t bitg = 1u << (g % 32);
    for (int k = 0; k < trees_in_mem; ++k) treegroup_of(k)[word] &= ~bitg;
    for (int k = first; k < end; ++k) treegroup_of(k)[word] = bitg;
    snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, "%s", name);
    treegroupdef[word] |= bitg;
    nextautotreegroup = g + 1 >= num_treegroups ? 0 : g + 1;
}

void forget_tree_scores(int from, int end)
{
    for (int k = from; k < end; ++k) treechk[k].score = NO_SCORE;
    unscored_by_stop = 1;
}

void note_unscored_trees()
{
    if (!unscored_by_stop) return;
    unscored_by_stop = 0;
    if (!userstop || !self_weighted()) return;
    std::string list;
    int count = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (treechk[k].score < NO_SCORE) continue;
        int end = k;
        while (end + 1 < trees_in_mem && treechk[end + 1].score >= NO_SCORE) ++end;
        if (count) list += " ";
        list += intvert(k);
        if (end > k) list += std::string("-") + intvert(end);
        count += end - k + 1;
        k = end;
    }
    if (!count) return;
    joinem("Note: the stop came before ", count > 1 ? "trees " : "tree ", list.c_str(),
           count > 1 ? " were scored (their scores are unknown)" : " was scored (its score is unknown)");
    newln();
}
