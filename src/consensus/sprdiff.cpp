// SPR distances ("sprdiff"): a copy of tree J is rearranged on the tree
// matrix of tree K (treematrix.cpp) by the SPR-distance swapper until it holds
// every group of K, with the strict consensus of J and K as tree constraint,
// so that each polytomy of the consensus is a problem of its own. Moves are
// counted per consensus node; over replications with other random orders the
// least count of each node is kept and the estimate is their sum. Moves may
// be weighted by their length, moves resolving or collapsing polytomies may
// be added, and the moves of the best estimate can be drawn. The scripting
// expressions "sprdiff" and "sprsim" read the same computation.
#include "consensus/sprdiff.h"
#include "consensus/consensus_state.h"
#include "consensus/treematrix.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/pack/bintrees.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/swap/sprdist.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The arrays of one computation (low arena).
struct sprdiff_run {
    int J = 0, K = 0, reps = 0, passes = 0;
    bool weighted = false;
    bool jpoly = false;                   // J has polytomies: each replication resolves it first
    bool polycount = false;               // moves resolving or collapsing polytomies are counted
    short* source = nullptr;              // J, rerooted, absent taxa put back
    short* target = nullptr;              // K, the same
    short* work = nullptr;                // the tree swapped
    short* moves = nullptr;               // per consensus node: this replication's moves, then (from hinod) the best
    double* costs = nullptr;              // the same for weighted moves
    int* beseedfor = nullptr;             // per consensus node, the replication of its best
    int* seeds = nullptr;                 // one per replication
    short* cons = nullptr;                // the consensus (the mixing tree) with its tables
    short* cons_sizes = nullptr;
    short* cons_last = nullptr;
    short* jtree = nullptr;               // the J constraint with its tables
    short* jsizes = nullptr;
    short* jlast = nullptr;
    short* resolved = nullptr;            // the resolution of J that the last replication swapped
    double c1 = 0;                        // weight of a move of length 1
};

short* best_moves(const sprdiff_run& r) { return r.moves + hinod; }
double* best_costs(const sprdiff_run& r) { return r.costs + hinod; }

void use_mixing(short* tree, short* sizes, short* last)
{
    hardconst = hardconstis = tree;
    mixsz = sizes;
    lastinmix = last;
}

// Node sizes of a work tree into tnodsize, and the groups it holds into tttomix.
void refresh_sizes(const short* tree)
{
    nodsizes(tree, tnodsize);
    set_tttomix(tree, tnodsize);
}

// The replication's own random resolution of a polytomous J, swapped within
// J's polytomies as close to K as the swapper gets (those moves do not count).
void resolve_source(sprdiff_run& r, int rep)
{
    int seed = r.seeds[rep];
    use_mixing(r.jtree, r.jsizes, r.jlast);
    refresh_sizes(r.work);
    {
        keep_setting<int> keep_seed(ranseed, seed);
        randinit();
        dichotomize_tree(r.work, seed, 0, 1);
    }
    // the resolution renumbers the tree: the fixed nodes of J are found by
    // the sizes of the resolved tree
    refresh_sizes(r.work);
    sprdiff_swap(0, r.work, seed, treematrix_chars, r.moves, nullptr, tttomix, 0, nullptr);
    if (r.polycount) memcpy(r.resolved, r.work, static_cast<size_t>(nodz + 1) * sizeof(short));
    use_mixing(r.cons, r.cons_sizes, r.cons_last);
    nodsizes(r.work, tnodsize);
}

// The swap of one replication: regular, or stratified by levels from the
// number of passes down to 0.
double swap_toward_target(sprdiff_run& r, int rep, int show)
{
    int seed = r.seeds[rep];
    double* costs = r.weighted ? r.costs : nullptr;
    if (!r.passes || (combined_est && rep % 2 == 0)) {
        refresh_sizes(r.work);
        return sprdiff_swap(show, r.work, seed, treematrix_chars, r.moves, costs, tttomix, 0, nullptr);
    }
    double total = 0;
    int limit = r.passes;
    for (int level = r.passes; level >= 0; --level) {
        if (level > limit + 1) continue;
        refresh_sizes(r.work);
        total += sprdiff_swap(show, r.work, seed, treematrix_chars, r.moves, costs, tttomix, level, &limit);
        if (limit == -1) break;
    }
    return total;
}

// Moves resolving (a resolution node of J that K needs) or collapsing (a
// group of J that K lacks) polytomies, over the groups of the resolved J that
// the final work tree still holds.
int polytomy_moves(sprdiff_run& r)
{
    find_supported_nodes(r.resolved, tmpsuprt);
    use_mixing(r.jtree, r.jsizes, r.jlast);
    binmksis(r.resolved);
    prepare_constraints(r.resolved);
    use_mixing(r.cons, r.cons_sizes, r.cons_last);
    int count = 0;
    for (int n = ntax + 1; n < hinod; ++n) {
        if (parent_of(r.resolved, n) == ntax) continue;
        if (!group_is_at_the_end(n, r.resolved, r.work)) continue;
        if (!nodeisfix[n] && tmpsuprt[n]) ++count;
        else if (nodeisfix[n] && !tmpsuprt[n]) ++count;
    }
    return count;
}

bool has_polytomy(const short* tree)
{
    low_mark mark;
    short* forks = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    getnodfork(tree, forks);
    for (int v = nt; v < tree[nt]; ++v)
        if (forks[v] != 2) return true;
    return false;
}

// Taxa absent from either tree go back into both at one place: below a new
// node R beside the rest of the ingroup, the first absent taxon beside R's
// other descendant and each further one paired with it in a new node below.
void put_back_absent(short* tree, const char* absent)
{
    int R = tree[nt];
    for (int j = 0; j < R; ++j)
        if (j != nt && j != outgroup && tree[j] == nt && (j > nt || tree[j])) tree[j] = static_cast<short>(R);
    int first = -1, last = R;
    for (int t = 0; t < nt; ++t) {
        if (!absent[t]) continue;
        if (first < 0) {
            first = t;
            tree[t] = static_cast<short>(R);
            continue;
        }
        int node = last + 1;
        tree[node] = static_cast<short>(last);
        tree[first] = tree[t] = static_cast<short>(node);
        last = node;
    }
    tree[R] = static_cast<short>(nt);
    tree[nt] = static_cast<short>(last + 1);
}

// --- drawing the moves -------------------------------------------------------------------------

short *busi, *bule, *buri;                // the drawing's sister, first and last descendant lists

// Replaces the subtree node of q by its member taxon, parking the rest
// outside the drawn part (below the root).
void mv_node_down(int taxon, int node, short* q)
{
    int root = nt;
    int p = q[taxon], a = q[node];
    int s = -1;
    for (int v = 0; v < q[nt] && s < 0; ++v)
        if (v != taxon && v != root && q[v] == p && (v >= nt || q[v])) s = v;
    auto root_children_under = [&](int x) {
        for (int v = 0; v < q[nt]; ++v)
            if (v != root && v != x && q[v] == root && (v >= nt || q[v])) q[v] = static_cast<short>(x);
    };
    if (p == node) {
        root_children_under(p);
        q[taxon] = static_cast<short>(a);
        if (s >= 0) q[s] = static_cast<short>(root);
        q[p] = static_cast<short>(root);
        return;
    }
    if (s >= 0) q[s] = q[p];
    root_children_under(p);
    q[taxon] = static_cast<short>(a);
    q[node] = static_cast<short>(root);
    q[p] = static_cast<short>(root);
}

// The node of q holding mixing-tree node i (sizes: q's node sizes).
int node_holding(const short* q, const short* sizes, int i)
{
    int v = q[lastinmix[i]];
    while (v != nt && sizes[v] < mixsz[i]) v = q[v];
    return v;
}

// The traversal arrays, the name table and the break setting of the
// swapper, put back after a drawing.
struct drawing_guard {
    short *l = lef, *s = sis, *r = rig, *f = nodfork, *li = nodlist, *tn = taxnum, *d = doat, *ln = lineof;
    char** names = taxname;
    unsigned char brk = breakable;
    ~drawing_guard()
    {
        lef = l, sis = s, rig = r, nodfork = f, nodlist = li, taxnum = tn, doat = d, lineof = ln;
        taxname = names;
        breakable = brk;
    }
};

// Draws one move made inside consensus node node: the part of the tree
// holding that node, each consensus group below it shown as one terminal
// ("Node N"), the clipped subtree marked *SRC* and its new place *TGT*.
// The swapper calls it before it updates its node sizes: the sizes are
// taken from the tree as it stands.
void show_a_move(int number, int clipped, int destination, int node, short* tree, const short*, int distance)
{
    low_mark mark;
    drawing_guard kept;
    uint32_t n = static_cast<uint32_t>(nodz + 1);
    lef = bule;
    sis = busi;
    rig = buri;
    nodfork = lo_alloc<short>(n);
    nodlist = lo_alloc<short>(n);
    taxnum = lo_alloc<short>(n);
    doat = lo_alloc<short>(n);
    lineof = lo_alloc<short>(n);
    short* q = lo_alloc<short>(n);
    short* rmap = lo_alloc<short>(n);
    memcpy(q, tree, static_cast<size_t>(hinod) * sizeof(short));
    for (int x = 0; x < hinod; ++x) rmap[x] = static_cast<short>(x);
    short* sizes = lo_alloc<short>(n);
    nodsizes(q, sizes);
    reset_nodmsg();
    char** names = lo_alloc<char*>(static_cast<uint32_t>(nt));
    size_t room = static_cast<size_t>(Namesize) + 16;
    for (int t = 0; t < nt; ++t) {
        names[t] = lo_alloc<char>(static_cast<uint32_t>(room));
        snprintf(names[t], room, "%s", kept.names[t]);
    }
    int c = node_holding(q, sizes, node);
    int top = hardconst[nt];
    for (int d = nt + 1; d < top; ++d) {
        if (hardconst[d] != node) continue;
        int e = lastinmix[d];
        int g = node_holding(q, sizes, d);
        mv_node_down(e, g, q);
        rmap[g] = static_cast<short>(e);
        snprintf(names[e], room, "Node %i", d);
    }
    if (distance > 0) {
        double K = sprdiff_kkk, V = (ntax - 3) / (ntax - 3 + K);
        snprintf(treetitle, sizeof treetitle, "Move nr. %i (%i nodes away, cost %.4f)", number, distance,
                 distance / (K + distance) / V);
    } else snprintf(treetitle, sizeof treetitle, "Move nr. %i", number);
    tplotmem();
    size_t msg = static_cast<size_t>(2 * Namesize);
    snprintf(nodmsg[rmap[clipped]], msg, "*SRC*");
    snprintf(nodmsg[rmap[destination]], msg, "*TGT*");
    taxname = names;
    breakable = 0;
    drawtree(q, c);
    newln();
    taxname = kept.names;
    breakable = kept.brk;
    tplotmem();
    if (breakable == 1) intrupt(1);
}

// The consensus with the numbers of its nodes.
void draw_consensus(const sprdiff_run& r)
{
    snprintf(treetitle, sizeof treetitle, "Consensus of trees %i-%i", r.J, r.K);
    tplotmem();
    size_t msg = static_cast<size_t>(2 * Namesize);
    for (int v = nt; v < r.cons[nt]; ++v) snprintf(nodmsg[v], msg, "%i", v);
    keep_setting<unsigned char> keep_break(breakable, 0);
    drawtree(r.cons, nt);
    tplotmem();
}

// The report of the best estimate with every move drawn, node by node.
void show_best(sprdiff_run& r, double best)
{
    newln();
    if (r.weighted) myp("From tree %i to %i: a total of %.4f weighted moves required", r.J, r.K, best);
    else myp("From tree %i to %i: a total of %.0f moves required", r.J, r.K, best);
    newln();
    if ((srcispoly || tgtispoly) && r.polycount) {
        myp("(%i moves", shortest_collref);
        if (r.weighted) myp(", each of cost %.4f", r.c1);
        myp(", to resolve/collapse nodes");
        if (shortest_collref < rawnumber) myp(",\n plus the moves shown below");
        myp(")");
        newln();
    }
    short* bm = best_moves(r);
    // after a stop the best so far is still drawn; a stop during the
    // drawing ends it
    stop_reason stopped = userstop;
    userstop = stop_none;
    for (int i = r.cons[nt] - 1; i >= ntax; --i) {
        if (!bm[i] || bm[i] == hinod) continue;  // no move, or no replication reached the target
        newln();
        if (r.weighted)
            myp("Node %i of strict consensus (%.4f weighted moves, %i total):", i, best_costs(r)[i], bm[i]);
        else myp("Node %i of strict consensus (%i moves):", i, bm[i]);
        newln();
        int rep = r.beseedfor[i];
        memcpy(r.work, r.source, static_cast<size_t>(nodz + 1) * sizeof(short));
        if (r.jpoly) resolve_source(r, rep);
        r.moves[i] = 0;
        if (r.weighted) r.costs[i] = 0;
        swap_toward_target(r, rep, i);
        if (userstop != stop_none) break;
    }
    if (userstop == stop_none) userstop = stopped;
}

void check_counts(int replications, int passes)
{
    if (replications < 1 || replications > 1000000) errmsg("Number of replications must be 1-1000000");
    if (passes < 0 || passes > 1000) errmsg("Passes must be 1-1000");
}

}  // namespace

double dosprdiff(int show, int J, int K, int replications, int passes)
{
    rawnumber = srcispoly = tgtispoly = shortest_collref = 0;
    if (J == K) return 0;
    check_counts(replications, passes);
    if (outgroup != 0) {
        char text[512];
        snprintf(text, sizeof text, "To calculate SPR distances, taxon 0 (=%s)\nwill be made outgroup temporarily",
                 taxname[0]);
        warnem(text);
    }
    keep_setting<int> keep_outgroup(outgroup, 0);
    keep_setting<int> keep_seed(ranseed);
    keep_setting<unsigned char> keep_zolf(dozolf, 0);
    keep_setting<int> keep_xzolf(xdozolf_stat, 0);
    keep_setting<unsigned char> keep_autowt(doautowt, 0);
    keep_setting<int> keep_land(actlandnc, 0);
    wipetag(&schtag);
    wipetag(&opttag);
    // the packed-data globals describe the tree matrix only while it lives
    rows_snapshot pack_rows(walk_pack_state, false);
    struct restore_pack {
        const rows_snapshot& rows;
        ~restore_pack() { rows.restore(); }
    } restore_rows{pack_rows};
    keep_setting<int> keep_searching(doing_a_search);
    keep_setting<int> keep_maxtrees(real_maxtrees, maxtrees);
    struct restore_texts {
        ~restore_texts() { reset_nodmsg(); }
    } restore_names;
    low_mark mark;
    sprdiff_run r;
    r.J = J;
    r.K = K;
    r.reps = replications;
    r.passes = passes;
    r.weighted = use_node_distances != 0;
    r.polycount = count_resolving_moves != 0;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    r.seeds = lo_alloc<int>(static_cast<uint32_t>(replications));
    r.source = lo_alloc<short>(slots);
    r.target = lo_alloc<short>(slots);
    r.work = lo_alloc<short>(slots);
    memcpy(r.source, mem_tree[J], static_cast<size_t>(nodz) * sizeof(short));
    memcpy(r.target, mem_tree[K], static_cast<size_t>(nodz) * sizeof(short));
    char* absent = zlo_alloc<char>(static_cast<uint32_t>(nt + 1));
    int nabsent = 0;
    for (int t = 0; t < nt; ++t)
        if (!r.source[t] || !r.target[t]) {
            absent[t] = 1;
            ++nabsent;
        }
    int lowest = -1;
    for (int t = 0; t < nt && lowest < 0; ++t)
        if (!absent[t] && t != outgroup) lowest = t;
    for (short* tree : {r.source, r.target}) {
        if (lowest >= 0) reroot(tree, lowest, nt);
        reroot(tree, outgroup, nt);
    }
    if (nabsent) {
        pruntaxa(r.source, absent);
        pruntaxa(r.target, absent);
        put_back_absent(r.source, absent);
        put_back_absent(r.target, absent);
    }
    if (r.source[outgroup] != nt || r.target[outgroup] != nt) {
        char text[100];
        snprintf(text, sizeof text, "Trees to compare (%i and %i) must be rooted on current outgroup", J, K);
        errmsg(text);
    }
    create_tree_matrix(r.target, r.source);
    {
        keep_setting<int> keep_bits(use_alt_bit_searches, use_alt_bit_searches);
        uniform_weights = 1;
        set_score_checkers();
    }
    sch_ands_on = 0;
    for (int i = 0; i < totnc; ++i) indcc[i].min_steps = indcc[i].steps = 1;
    srcispoly = has_polytomy(r.source);
    tgtispoly = r.polycount && has_polytomy(r.target);
    r.jpoly = srcispoly != 0;
    int bound = 1000000000;
    if (!r.jpoly) bound = worst_group_steps(r.source);
    doing_a_search = 1;
    if (bound < 2 && !(tgtispoly && r.polycount)) {
        if (!show) return 0;
    } else --bound;
    if (bound < 0) bound = 0;
    create_constraints_for_sprdiff(r.source, r.target);
    r.cons = hardconst;
    if (r.polycount) r.resolved = lo_alloc<short>(slots);
    double K1 = sprdiff_kkk;
    r.c1 = (1 / (1 + K1)) / ((ntax - 3) / (ntax - 3 + K1));
    if (show) {
        uint32_t draw = static_cast<uint32_t>(nodz + 1);
        busi = lo_alloc<short>(draw);
        bule = lo_alloc<short>(draw);
        buri = lo_alloc<short>(draw);
        show_a_move_hook = show_a_move;
        draw_consensus(r);
    }
    struct no_drawing {
        ~no_drawing() { show_a_move_hook = nullptr; }
    } unhook;
    r.cons_sizes = lo_alloc<short>(slots);
    r.cons_last = lo_alloc<short>(slots);
    mixing_tables(r.cons, r.cons_sizes, r.cons_last);
    if (r.jpoly || r.polycount) {
        r.jtree = lo_alloc<short>(slots);
        memcpy(r.jtree, r.source, static_cast<size_t>(nodz + 1) * sizeof(short));
        r.jsizes = lo_alloc<short>(slots);
        r.jlast = lo_alloc<short>(slots);
        mixing_tables(r.jtree, r.jsizes, r.jlast);
    }
    use_mixing(r.cons, r.cons_sizes, r.cons_last);
    tttomix = zlo_alloc<short>(slots);
    set_tttomix_hook = set_tttomix;
    struct unhook_tttomix {
        ~unhook_tttomix() { set_tttomix_hook = nullptr; }
    } unhook2;
    nodsizes(r.source, tnodsize);
    randinit();
    for (int i = 0; i < replications; ++i) {
        r.seeds[i] = riduda_rand();
        if (!r.seeds[i]) r.seeds[i] = 32768;  // 0 would seed from the clock
    }
    r.moves = lo_alloc<short>(static_cast<uint32_t>(2 * hinod));
    r.beseedfor = zlo_alloc<int>(static_cast<uint32_t>(hinod));
    for (int i = 0; i < hinod; ++i) best_moves(r)[i] = static_cast<short>(hinod);
    if (r.weighted) {
        r.costs = lo_alloc<double>(static_cast<uint32_t>(2 * hinod));
        for (int i = 0; i < hinod; ++i) best_costs(r)[i] = hinod;
    }
    if (r.polycount && !r.jpoly) r.resolved = r.source;
    int last = r.cons[nt];
    // any tree of m taxa becomes any other in m-3 moves (each of weight 1 at
    // most): the estimate until a replication does better
    double best = nt - nabsent > 3 ? nt - nabsent - 3 : 0;
    rawnumber = static_cast<int>(best);
    for (int rep = 0; rep < replications && userstop == stop_none; ++rep) {
        memcpy(r.work, r.source, static_cast<size_t>(nodz + 1) * sizeof(short));
        if (r.jpoly) resolve_source(r, rep);
        for (int i = ntax; i < last; ++i) {
            r.moves[i] = 0;
            if (r.weighted) r.costs[i] = 0;
        }
        double total = swap_toward_target(r, rep, 0);
        take_stop_signal();
        dildit(rep, replications, "Checking");
        // a swap that stopped short of the target (no move left that brings
        // the tree closer, as when moves onto ancestors are refused, or a
        // stop) counts for nothing
        if (worst_group_steps(r.work) > 1) continue;
        double estimate = 0;
        int rawsum = 0;
        short* bm = best_moves(r);
        for (int i = last - 1; i >= ntax; --i) {
            if (!r.weighted) {
                if (r.moves[i] < bm[i]) {
                    bm[i] = r.moves[i];
                    r.beseedfor[i] = rep;
                }
                estimate += bm[i];
            } else {
                double* bc = best_costs(r);
                if (r.costs[i] < bc[i]) {
                    bm[i] = r.moves[i];
                    bc[i] = r.costs[i];
                    r.beseedfor[i] = rep;
                }
                estimate += bc[i];
            }
            rawsum += bm[i];
        }
        if (!r.weighted && total < estimate) errmsg("Sorry, internal error calculating SPR distance!");
        int collref = 0;
        if (r.polycount && (srcispoly || tgtispoly)) {
            collref = polytomy_moves(r);
            estimate += r.weighted ? collref * r.c1 : collref;
        }
        if (estimate < best) {
            best = estimate;
            rawnumber = rawsum + (r.polycount ? collref : 0);
            shortest_collref = collref;
        }
        if (!r.weighted && estimate == bound) break;
    }
    erdil();
    if (show) show_best(r, best);
    if (userstop != stop_none) errmsg("SPR-diff was interrupted");
    return best;
}

double spr_similarity(double moves, int taxa)
{
    if (taxa <= 3) return 1;
    return 1 - moves / (taxa - 3);
}

void read_sprdiff_counts(int* replications, int* passes, int* combined)
{
    int n = gtnu();
    if (n < 1 || n > 1000000) errmsg("Number of replications must be 1-1000000");
    *replications = n;
    int c = peep();
    if (c != 'x' && c != 'X' && c != '+') return;
    gtnb();
    int s = gtnu();
    if (s < 1 || s > 1000) errmsg("Passes must be 1-1000");
    *passes = s;
    *combined = c == '+';
}

void sprdiffcom()
{
    // every form reads all of its words before a setting changes
    int c = gtnb();
    if (c == '[') {
        double k = sprdiff_kkk;
        if (peep() != ';') {
            k = gtdouble();
            if (k < 0) errmsg("Value expected");
        }
        refuse_words_left();
        use_node_distances = 1;
        sprdiff_kkk = k;
        myp("Constant for tree-comparisons is %.5f", sprdiff_kkk);
        newln();
        return;
    }
    if (c == ']') {
        refuse_words_left();
        use_node_distances = 0;
        return;
    }
    if (c == ':') {
        int violations = forbid_time_viols, polycount = count_resolving_moves;
        while (peep() != ';' && peep() > 0) {
            rdcmd();
            char text[300];
            if (!cmdname[0]) {
                snprintf(text, sizeof text, "Unexpected \"%c\"...", gtnb());
                errmsg(text);
            }
            if (!brevcomp(cmdname, "violations")) violations = 0;
            else if (!brevcomp(cmdname, "noviolations")) violations = 1;
            else if (!brevcomp(cmdname, "polycount")) polycount = 1;
            else if (!brevcomp(cmdname, "nopolycount")) polycount = 0;
            else {
                snprintf(text, sizeof text, "Unexpected \"%.200s\"...", cmdname);
                errmsg(text);
            }
        }
        forbid_time_viols = violations;
        count_resolving_moves = polycount;
        myp("%s", forbid_time_viols ? "Not a" : "A");
        myp("llowing moves from one node to its ancestor,\n");
        if (!count_resolving_moves) myp("not ");
        myp("counting moves to resolve/collapse nodes in polytomies");
        newln();
        return;
    }
    ungtch();
    notreeerror();
    int show = gotc('*');
    int J = gtnu();
    isatree(J);
    int K = gtnu();
    isatree(K);
    int reps = 10, passes = 0, combined = combined_est;
    if (isdigit(peep())) read_sprdiff_counts(&reps, &passes, &combined);
    refuse_words_left();
    combined_est = combined;
    double estimate = dosprdiff(show, J, K, reps, passes);
    if (show) return;
    if (nt > 3 && estimate > nt - 3) estimate = nt - 3;
    myp("From tree %i", J);
    if (srcispoly && !count_resolving_moves) myp(" (best resolution)");
    myp(" to tree %i: ", K);
    if (use_node_distances) myp("%.4f weighted (%i unwt)", estimate, rawnumber);
    else myp("%.0f", estimate);
    myp(" SPR moves (similarity: %.4f)", spr_similarity(estimate, nt));
    newln();
}
