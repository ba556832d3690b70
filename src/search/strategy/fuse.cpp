// Tree fusing: the engine dofuse (rounds in which a working tree takes from
// every other tree of a list the groups that improve it), the fusing of one
// pair guided by the strict consensus of the two trees, the exchange itself
// (cladzert), and the count of exchangeable groups behind the fuse-proportion
// score. The scoring of an exchange is in fuseval.cpp; the command "tfuse" in
// tfuse.cpp. Trees are binary and in search numbering, except in a user fuse.
#include "search/strategy/fuse.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

static void no_strict_consensus(short**, short*, int) { errmsg("Consensus trees are not available in this version"); }
void (*strict_of_search_trees)(short** trees, short* result, int ntrees) = no_strict_consensus;

namespace {

// The flags a consensus of a pair runs without, put back on every way out.
struct quiet_consensus {
    unsigned char breakable_was = breakable;
    unsigned char report_was = report_status;
    int collapse_was = collapse_consensuses;
    int nt_was = nt;
    quiet_consensus()
    {
        breakable = report_status = 0;
        collapse_consensuses = 0;
    }
    ~quiet_consensus()
    {
        breakable = breakable_was;
        report_status = report_was;
        collapse_consensuses = collapse_was;
        nt = nt_was;
    }
};

// Strict consensus of A and B into `out` (hinod entries), with the search's taxa.
void consensus_of_pair(const short* A, const short* B, short* out)
{
    quiet_consensus quiet;
    short* pair[2] = {const_cast<short*>(A), const_cast<short*>(B)};
    nt = ntax;
    strict_of_search_trees(pair, out, 2);
}

// Taxon counts of the internal nodes of a binary search tree into sizes.
void node_sizes(const short* tree, short* sizes)
{
    binmksis(tree);
    binoptlist(tree, nodlist);
    for (int v = ntax; v < hinod; ++v) sizes[v] = tnodsize[v];
}

// The node of a tree holding the group of k taxa that contains taxon r.
int group_node(const short* tree, const short* sizes, int r, int k)
{
    int v = parent_of(tree, r);
    while (sizes[v] < k) v = parent_of(tree, v);
    return v;
}

// Every consensus node above g (the root included) is out of the running.
void close_ancestors(const short* guide, int g)
{
    for (int a = guide[g];; a = guide[a]) {
        ladd[a] = 0;
        if (a == ntax) break;
    }
}

// The consensus guide of A and B: returns the end of the node list.
int guide_pair(const short* A, const short* B, short* guide, short* list, short* reps)
{
    consensus_of_pair(A, B, guide);
    for (int t = 0; t < ntax; ++t) tnodsize[t] = 1;
    binmksis(A);
    int end = prepare_fuse_guide(guide, list, reps);
    binmksis(A);
    return end;
}

bool exchangeable(const short* guide, int g) { return ladd[g] >= fuseminfork && guide[g] != ntax; }

// A copy of the donor rerooted with taxon t as outgroup (the packed data of
// taxa 0 and t are exchanged separately, once for the pair).
void reroot_copy(const short* D, short* copy, int t)
{
    treecopy(D, copy);
    if (!t) return;
    sch_curtree = copy;
    binmksis(copy);
    fix_outgroup(t);
}

// k fusings of W with D under random rootings; returns the exchanges made.
int fuse_rerooted(short* W, const short* D, short* copy)
{
    int made = 0;
    for (int i = 0; i < fusereroots; ++i) {
        // many rootings of a small tree take long with nothing else that
        // looks for a stop signal
        take_stop_signal();
        if (userstop) break;
        int t = riduda_rand() % ntax;
        setrootforfuse(t, W);
        reroot_copy(D, copy, t);
        made += fusetwotrees(W, copy);
        setrootforfuse(t, W);
    }
    return made;
}

// A copy of tree t numbered canonically, every branch kept, for comparing.
void canonical_copy(const short* t, short* to)
{
    for (int v = 0; v < hinod; ++v) to[v] = static_cast<short>(parent_of(t, v));
    for (int v = 0; v <= hinod; ++v) nodsuprt[v] = 1;
    nodreset(to, nodsuprt);
}

// One pair of a round, with repetition and random rootings as set. Repeating
// goes on while a fusing changes W: exchanges of equal score ("equals") may
// give a group the resolution it has already, and made again and again they
// would never end. A fusing that changes W gives it the donor's resolution of
// a group it shares with D, so W shares more groups with D each time, and
// the repetition ends.
int fuse_pair(short* W, const short* D, short* copy)
{
    if (!fuserepeat) return fusereroots ? fuse_rerooted(W, D, copy) : fusetwotrees(W, D);
    low_mark mark;
    short* seen = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    short* now = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    auto changed = [&] {
        canonical_copy(W, now);
        collapse_rule level_was = collapse_level;
        collapse_level = collapse_none;
        bool same = equal_trees(seen, now);
        collapse_level = level_was;
        return !same;
    };
    int count = fusereroots ? fusetwotrees(W, D) : 0;
    for (;;) {
        canonical_copy(W, seen);
        if (!(fusereroots ? fuse_rerooted(W, D, copy) : fusetwotrees(W, D))) break;
        ++count;
        if (!changed()) break;
    }
    return count;
}

// A seed drawn for a round; 0 would seed the generator from the clock.
int round_seed()
{
    int s = riduda_rand();
    return s ? s : 1;
}

}  // namespace

void treecopy(const short* from, short* to) { memcpy(to, from, static_cast<size_t>(hinod) * sizeof(short)); }

void select_fuse_tables(bool donor)
{
    fuse_steps = donor ? fuse_steps_b : fuse_steps_a;
    fuse_indsteps = donor ? fuse_indsteps_b : fuse_indsteps_a;
    contfuse_steps = donor ? contfuse_steps_b : contfuse_steps_a;
    contfuse_indsteps = donor ? contfuse_indsteps_b : contfuse_indsteps_a;
}

void clear_fuse_terminals()
{
    for (int t = 0; t < ntax; ++t) {
        fuse_steps_a[t] = fuse_steps_b[t] = 0;
        if (fuse_indsteps_a) {
            memset(fuse_indsteps_a[t], 0, static_cast<size_t>(totnc) * sizeof(uint16_t));
            memset(fuse_indsteps_b[t], 0, static_cast<size_t>(totnc) * sizeof(uint16_t));
        }
        if (contfuse_steps_a) contfuse_steps_a[t] = contfuse_steps_b[t] = 0;
        if (contfuse_indsteps_a) {
            memset(contfuse_indsteps_a[t], 0, static_cast<size_t>(num_cont) * sizeof(int32_t));
            memset(contfuse_indsteps_b[t], 0, static_cast<size_t>(num_cont) * sizeof(int32_t));
        }
    }
}

int prepare_fuse_guide(const short* C, short* list, short* reps)
{
    int top = C[ntax];
    for (int v = 0; v < top; ++v) {
        ladd[v] = 0;
        lef[v] = -1;
    }
    // each node's children listed from the highest-numbered down
    for (int v = 0; v < top; ++v) {
        if (v == ntax || (v < ntax && !C[v])) continue;
        int p = C[v];
        ++ladd[p];
        sis[v] = lef[p];
        lef[p] = static_cast<short>(v);
    }
    int n = 0;
    list[n++] = static_cast<short>(ntax);
    for (int i = 0; i < n; ++i)
        for (int c = lef[list[i]]; c >= 0; c = sis[c])
            if (c >= ntax) list[n++] = static_cast<short>(c);
    for (int t = 0; t < ntax; ++t) reps[t] = static_cast<short>(t);
    for (int i = n - 1; i >= 0; --i) {
        int v = list[i], sum = 0;
        for (int c = lef[v]; c >= 0; c = sis[c]) sum += tnodsize[c];
        tnodsize[v] = static_cast<short>(sum);
        reps[v] = reps[lef[v]];
    }
    return n;
}

int fusetwotrees(short* A, const short* B)
{
    char* mark = losegis();
    short* guide = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    short* donors = lo_alloc<short>(static_cast<uint32_t>(ntax));
    short* groups = lo_alloc<short>(static_cast<uint32_t>(ntax));
    short* list = lo_alloc<short>(static_cast<uint32_t>(hinod));
    short* reps = lo_alloc<short>(static_cast<uint32_t>(hinod));
    short* sizeA = lo_alloc<short>(static_cast<uint32_t>(hinod));
    short* sizeB = lo_alloc<short>(static_cast<uint32_t>(hinod));
    double S0;
    if (!doautowt && !actlandnc) {
        select_fuse_tables(true);
        fusoptimize(const_cast<short*>(B), 1, sizeB);
        select_fuse_tables(false);
        S0 = fusoptimize(A, 0, sizeA);
    } else {
        node_sizes(B, sizeB);
        S0 = doautowt ? autowt_length(A, 1) : schoptimize(A, sch_score);
        node_sizes(A, sizeA);
    }
    int end = guide_pair(A, B, guide, list, reps);
    double ref = S0, tol = score_slack();
    int accepted = 0, chosen = -1;
    int64_t tried = 0;
    for (int i = end - 1; i >= 1; --i) {
        int g = list[i];
        if (!exchangeable(guide, g)) continue;
        int r = reps[g], k = tnodsize[g];
        int x = group_node(A, sizeA, r, k);
        int y = group_node(B, sizeB, r, k);
        double score = fuseval(x, A, y, B);
        ++tried;
        bool better = score < ref - tol;
        if (!better && !(fusetakequals && score <= ref + tol)) continue;
        close_ancestors(guide, g);
        donors[accepted] = static_cast<short>(y);
        groups[accepted++] = static_cast<short>(g);
        if (choose_bestonly) {
            ref = score;
            chosen = accepted - 1;
        }
    }
    int made = 0;
    if (choose_bestonly) {
        if (chosen >= 0) {
            cladzert(donors[chosen], B, A, sizeB, reps[groups[chosen]]);
            made = 1;
        }
    } else {
        for (int i = 0; i < accepted; ++i) cladzert(donors[i], B, A, sizeB, reps[groups[i]]);
        made = accepted;
    }
    count_rearrangements(tried);
    loset(mark);
    return made;
}

int test_number_of_fuses(const short* A, const short* B)
{
    char* mark = losegis();
    short* guide = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    short* list = lo_alloc<short>(static_cast<uint32_t>(hinod));
    short* reps = lo_alloc<short>(static_cast<uint32_t>(hinod));
    int end = guide_pair(A, B, guide, list, reps);
    int count = 0;
    for (int i = end - 1; i >= 1; --i) {
        int g = list[i];
        if (!exchangeable(guide, g)) continue;
        close_ancestors(guide, g);
        ++count;
    }
    loset(mark);
    return count;
}

double fuse_proportion(short* const* list, int n)
{
    int samples = n * n / 2 <= 14 ? n * n / 2 : 15;
    double F = 0;
    for (int k = 0; k < samples; ++k) {
        int i = riduda_rand() % n;
        int j = riduda_rand() % n;
        while (j == i) j = riduda_rand() % n;
        F += 100.0 * test_number_of_fuses(list[i], list[j]) / ntax;
    }
    return samples ? F / samples : 0;
}

void cladzert(int y, const short* B, short* A, const short* bsizes, int rep)
{
    char* mark = losegis();
    short* out = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    short* num = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    short* queue = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    binmksis(A);
    binoptlist(A, ladd);
    int x = group_node(A, tnodsize, rep, bsizes[y]);
    // nodes below start (skip excepted) numbered breadth first from next on
    int next = ntax + 1;
    auto walk = [&](int start, int skip) {
        int head = 0, tail = 0;
        queue[tail++] = static_cast<short>(start);
        while (head < tail) {
            int v = queue[head++];
            for (int c : {static_cast<int>(lef[v]), static_cast<int>(rig[v])}) {
                if (c == skip) continue;
                if (c < ntax) {
                    out[c] = num[v];
                    continue;
                }
                num[c] = static_cast<short>(next++);
                out[num[c]] = num[v];
                queue[tail++] = static_cast<short>(c);
            }
        }
    };
    // the recipient outside the group, then the group's node, then the donor's group
    num[ntax] = static_cast<short>(ntax);
    walk(ntax, x);
    int nx = next++;
    out[nx] = num[parent_of(A, x)];
    binmksis(B);
    num[y] = static_cast<short>(nx);
    walk(y, -1);
    out[ntax] = static_cast<short>(hinod);
    memcpy(A, out, static_cast<size_t>(hinod) * sizeof(short));
    loset(mark);
}

int fuse_isnewtree(short* const* list, int count)
{
    collapse_rule saved_level = collapse_level;
    collapse_level = collapse_none;
    for (int v = 0; v <= hinod; ++v) nodsuprt[v] = 1;
    char* mark = losegis();
    short* other = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    short* W = list[count];
    nodreset(W, nodsuprt);
    int fresh = 1;
    for (int i = 0; i < count && fresh; ++i) {
        treecopy(list[i], other);
        for (int v = 0; v < hinod; ++v) other[v] = static_cast<short>(parent_of(other, v));
        nodreset(other, nodsuprt);
        if (equal_trees(other, W)) fresh = 0;
    }
    loset(mark);
    collapse_level = saved_level;
    return fresh;
}

void mark_the_source(const short* tree)
{
    if (!treegroup_available()) return;
    int g = nextautotreegroup < num_treegroups ? nextautotreegroup : 0;
    for (int k = 0; k < realmaxtrees; ++k) {
        if (mem_tree[k] != tree) continue;
        treegroup_of(k)[g / 32] |= 1u << (g % 32);
        treegroupdef[g / 32] |= 1u << (g % 32);
        mark_source_trees = 2;
        return;
    }
}

double dofuse(int* count, short** list, int rounds, double target, double* scores)
{
    int n = *count;
    int saved_change = change_trees_in_mem, saved_seed = ranseed, trees_before = trees_in_mem,
        saved_current = current_treenum;
    char* mark = losegis();
    short* order = lo_alloc<short>(static_cast<uint32_t>(n + rounds + 1));
    short* copy = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    bool whole = ntax == realntax;
    auto lower_best = [whole](double score) {
        if (whole && (overall_bestscore < 0 || score < overall_bestscore)) overall_bestscore = score;
    };
    double best = NO_SCORE;
    int s = 0;
    for (int i = 0; i < n; ++i) {
        short* t = list[i];
        for (int v = 0; v < hinod; ++v) t[v] = static_cast<short>(parent_of(t, v));
        double score = step_score(scores ? scores[i] : NO_SCORE, schoptimize(t, sch_score));
        if (scores) scores[i] = score;
        if (score < best) {
            best = score;
            s = i;
        }
        lower_best(score);
    }
    auto finish = [&]() {
        change_trees_in_mem = saved_change;
        ranseed = saved_seed;
        trees_in_mem = trees_before;
        current_treenum = saved_current;
        *count = n;
        loset(mark);
    };
    if (dozolf && disable_tfusing) {
        fusesdone = 0;
        finish();
        return best;
    }
    try {
        if (!skip_seed_nit) randinit();
        fuse_basesteps = basic_steps();
        if (!fusebeststart) s = riduda_rand() % n;
        clear_fuse_terminals();
        if (rounds > 0 && whole) curalg = alg_fuse;
        double tol = score_slack();
        int r = 0;
        for (; r < rounds; ++r) {
            if (stop_between_replications()) break;
            fusesdone = r;
            if (change_trees_in_mem < 0) change_trees_in_mem = trees_in_mem;
            trees_in_mem = n;
            current_treenum = r;
            ranseed = round_seed();
            randomlist(n, order, -1, nullptr);
            short* W = list[n];
            treecopy(list[s], W);
            double last = schoptimize(W, sch_score);
            int pairs = 0;
            bool reached = false;
            for (int k = 0; k < n && !reached; ++k) {
                int d = order[k];
                if (d == s) continue;
                if (fuse_pair(W, list[d], copy)) {
                    if (mark_source_trees && !jaking && autotreegroups) {
                        mark_the_source(list[d]);
                        mark_the_source(list[s]);
                    }
                    ++pairs;
                    last = schoptimize(W, sch_score);
                    if (last < best - tol) {
                        lower_best(last);
                        best = last;
                        reached = target > 0 && last <= target + tol;
                    }
                }
                if (whole) report_search_status(0, last);
                if (userstop) break;
            }
            // The fused tree enters the list with its score; under
            // self-weighting one whose scoring a stop cut does not.
            auto enter = [&] {
                if (scores) scores[n] = last;
                ++n;
            };
            if (userstop || reached) {
                if (pairs && last < NO_SCORE) enter();
                break;
            }
            if (pairs) {
                last = step_score(last, fuseswapit ? tbrswap(W, 0, 0) : schoptimize(W, sch_score));
                if (last < best - tol) {
                    lower_best(last);
                    best = last;
                    enter();
                } else if (last < NO_SCORE && fuse_isnewtree(list, n)) enter();
                if (whole) report_search_status(0, last);
            }
            if (whole && report_status && xreport_status_trees && (r + 1) % xreport_status_trees == 0)
                report_search_status(1, last);
            if (userstop) {
                ++r;
                break;
            }
            int previous = s;
            s = riduda_rand() % n;
            if (n >= 3)
                while (s == previous) s = riduda_rand() % n;
        }
        fusesdone = r;
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return best;
}
