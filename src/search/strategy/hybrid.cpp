// Tree hybridization: the choice of a piece to exchange between two trees
// (groups of about half the taxa sharing most of their taxa), the hybrid made
// by grafting one tree's resolution of the piece into the other, completion
// of the taxa the piece leaves out, the genetic algorithm over a list of trees
// and the sort of such lists; the command "hybrid" and the completion of a
// tree in memory. Wagner completion itself belongs to search/swap.
#include "search/strategy/hybrid.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/treeconv.h"
#include "search/strategy/fuse.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The buffers of one command's hybridizations (low arena).
struct hybrid_buffers {
    int taxa = 0;                         // taxa of the numbering in use (the root is node `taxa`)
    int nodes = 0;                        // node slots of its trees
    int words = 0;                        // 32-bit words of a taxon set
    uint32_t** setsa = nullptr;           // taxon set of each node of tree a
    uint32_t** setsb = nullptr;           // ... of tree b (terminal rows shared with a)
    short* litra = nullptr;               // candidate nodes of a
    short* litrb = nullptr;               // random order of the candidates
    short* nosza = nullptr;               // taxa below each node of a
    short* noszb = nullptr;               // ... of b
    short* check = nullptr;               // scratch list
    char* della = nullptr;                // taxa deleted from the copy of a
    char* dellb = nullptr;                // ... of b
    short* copya = nullptr;               // the pruned copies
    short* copyb = nullptr;
    short* sizea = nullptr;               // their taxon counts
    short* sizeb = nullptr;
    unsigned char* belowa = nullptr;      // nodes below the piece of each copy
    unsigned char* belowb = nullptr;
    short* mapb = nullptr;                // new numbers of b's piece
    short* spare = nullptr;               // one tree for moving contents around
    short* made = nullptr;                // the hybrid being made and completed
    int capacity = 0;                     // entries of the sort arrays
    int* nuli = nullptr;                  // sort: order of the trees
    int* trli = nullptr;                  // sort: moved already
    double* trle = nullptr;
    double* bastrle = nullptr;            // sort: scores
    double* listscore = nullptr;          // score of each tree of the list, NO_SCORE unknown
};

hybrid_buffers hb;

// "Search was interrupted..." was told for the stop of the running "hybrid".
bool hybrid_stop_told = false;

void tell_hybrid_stop()
{
    if (!userstop || hybrid_stop_told) return;
    hybrid_stop_told = true;
    newln();
    joinem("Search was interrupted...");
    newln();
}

// The pair of nodes chosen for an exchange.
struct piece {
    int a = -1, b = -1;                   // nodes of tree a and tree b
    int shared = 0;                       // taxa in both
    int only_a = 0, only_b = 0;           // taxa in one of them only
    int taxon = -1;                       // one shared taxon
};

int top_of(const short* tree) { return parent_of(tree, hb.taxa); }

int popcount_and(const uint32_t* x, const uint32_t* y)
{
    int n = 0;
    for (int w = 0; w < hb.words; ++w) n += __builtin_popcount(x[w] & y[w]);
    return n;
}

// Taxon sets and counts of every node of tree, by climbing from each taxon.
void node_sets(const short* tree, uint32_t** sets, short* sizes)
{
    int n = hb.taxa, top = top_of(tree);
    for (int v = n; v < hb.nodes; ++v) {
        sizes[v] = 0;
        std::fill(sets[v], sets[v] + hb.words, 0u);
    }
    for (int t = 0; t < n; ++t) {
        sizes[t] = 1;
        if (!tree[t]) continue;
        for (int v = parent_of(tree, t); v >= n && v < top; v = parent_of(tree, v)) {
            sets[v][t / 32] |= 1u << (t % 32);
            ++sizes[v];
            if (v == n) break;
        }
    }
}

// The exchange between trees a and b (sets computed) with at most R taxa
// unshared on each side; a pair of no node when none can be found.
piece choose_piece(const short* A, const short* B, int R, bool in_command)
{
    int n = hb.taxa, topa = top_of(A), topb = top_of(B);
    int V = 5, W = 5;
    bool shown = false;  // "hybrid" shows the widening of the size limit
    while (true) {
        int Y = n * (50 - V) / 100, Z = n * (W + 50) / 100;
        int count = 0;
        for (int v = topa - 1; v > n; --v)
            if (hb.nosza[v] >= Y - R && hb.nosza[v] <= Z + R) hb.litra[count++] = static_cast<short>(v);
        piece best;
        if (count) {
            if (in_command) randomlist(count, hb.litrb, -1, nullptr);
            else quick_randomlist(count, hb.litrb, 0, -1);
            for (int i = 0; i < count; ++i) {
                // a pass over many taxa may take seconds: a stop gives no piece
                poll_search_stop();
                if (userstop) {
                    if (shown) erdil();
                    return piece{};
                }
                int a = hb.litra[hb.litrb[i]];
                for (int b = topb - 1; b > n; --b) {
                    int sb = hb.noszb[b];
                    if (sb < Y - R || sb > Z + R) continue;
                    int s = popcount_and(hb.setsa[a], hb.setsb[b]);
                    if (s < 2 || s < Y || s > Z) continue;
                    if (hb.nosza[a] - s > R || sb - s > R) continue;
                    if (s > best.shared) {
                        best.a = a;
                        best.b = b;
                        best.shared = s;
                    }
                }
            }
        }
        if (best.a >= 0) {
            if (shown) erdil();
            best.only_a = hb.nosza[best.a] - best.shared;
            best.only_b = hb.noszb[best.b] - best.shared;
            for (int w = hb.words - 1; w >= 0 && best.taxon < 0; --w) {
                uint32_t x = hb.setsa[best.a][w] & hb.setsb[best.b][w];
                if (x) best.taxon = w * 32 + __builtin_ctz(x);
            }
            return best;
        }
        if (W <= 31) {
            V += 3;
            W += 3;
        } else {
            // once every limit is wider than the trees, no pair will ever qualify
            if (R > n) {
                if (shown) erdil();
                return best;
            }
            V = W = 10;
            R += 2;
            if (in_command) {
                char text[40];
                snprintf(text, sizeof text, "selecting node (%i)", R);
                dildit(0, 0, text);
                shown = true;
            }
        }
    }
}

// Marks with 1 the nodes strictly below node P of tree (P itself 3, others 2).
void mark_hybrid_below(const short* tree, int P, unsigned char* below, short* path)
{
    int n = hb.taxa, top = top_of(tree);
    std::fill(below, below + top, 0);
    below[n] = 2;
    below[P] = 3;
    for (int u = 0; u < top; ++u) {
        if (u < n && !tree[u]) continue;
        int k = 0, v = u;
        while (!below[v]) {
            path[k++] = static_cast<short>(v);
            v = parent_of(tree, v);
        }
        unsigned char r = below[v] == 3 ? 1 : below[v];
        for (int i = 0; i < k; ++i) below[path[i]] = r;
    }
}

// The first ancestor of taxon t with at least s taxa below it.
int piece_node(const short* tree, const short* sizes, int t, int s)
{
    int v = parent_of(tree, t);
    while (sizes[v] < s && v != hb.taxa) v = parent_of(tree, v);
    return v;
}

// Builds into out the tree A with the piece at a resolved as B resolves it at
// b: A loses the taxa of a that b lacks; the taxa of b that a lacks stay where
// A has them.
void do_hybrid(const short* A, int a, const short* B, int b, const piece& p, short* out)
{
    int n = hb.taxa;
    const uint32_t* sa = hb.setsa[a];
    const uint32_t* sb = hb.setsb[b];
    bool cut_a = false, cut_b = false;
    for (int t = 0; t < n; ++t) {
        bool in_a = (sa[t / 32] >> (t % 32)) & 1, in_b = (sb[t / 32] >> (t % 32)) & 1;
        hb.della[t] = static_cast<char>(in_a && !in_b);
        hb.dellb[t] = static_cast<char>(in_b && !in_a);
        cut_a |= hb.della[t] != 0;
        cut_b |= hb.dellb[t] != 0;
    }
    memcpy(hb.copya, A, static_cast<size_t>(hb.nodes) * sizeof(short));
    memcpy(hb.copyb, B, static_cast<size_t>(hb.nodes) * sizeof(short));
    for (int v = 0; v < hb.nodes; ++v) {
        hb.copya[v] = static_cast<short>(parent_of(hb.copya, v));
        hb.copyb[v] = static_cast<short>(parent_of(hb.copyb, v));
    }
    if (cut_a) pruntaxa(hb.copya, hb.della);
    if (cut_b) pruntaxa(hb.copyb, hb.dellb);
    nodsizes(hb.copya, hb.sizea);
    nodsizes(hb.copyb, hb.sizeb);
    int pa = piece_node(hb.copya, hb.sizea, p.taxon, p.shared);
    int pb = piece_node(hb.copyb, hb.sizeb, p.taxon, p.shared);
    int topa = top_of(hb.copya);
    std::fill(out, out + hb.nodes, 0);
    memcpy(out, hb.copya, static_cast<size_t>(topa) * sizeof(short));
    if (pa != n && pb != hb.taxa && hb.sizea[pa] == hb.sizeb[pb]) {
        mark_hybrid_below(hb.copya, pa, hb.belowa, hb.check);
        mark_hybrid_below(hb.copyb, pb, hb.belowb, hb.check);
        // node numbers that A's piece frees, or that A never used
        int next = n + 1;
        auto free_number = [&]() {
            while (next < topa && hb.belowa[next] != 1) ++next;
            return next++;
        };
        int topb = top_of(hb.copyb);
        for (int u = n + 1; u < topb; ++u)
            if (hb.belowb[u] == 1) hb.mapb[u] = static_cast<short>(free_number());
        hb.mapb[pb] = static_cast<short>(pa);
        for (int t = 0; t < n; ++t)
            if (hb.copyb[t] && hb.belowb[t] == 1) hb.mapb[t] = static_cast<short>(t);
        for (int u = 0; u < topb; ++u) {
            if (hb.belowb[u] != 1 || (u < n && !hb.copyb[u])) continue;
            out[hb.mapb[u]] = hb.mapb[hb.copyb[u]];
        }
    }
    out[n] = static_cast<short>(hb.nodes);
    reset_nodz(out, nullptr);
}

// 1 when tree n of the list equals one of trees 0 .. n-1.
int tree_is_a_repeat(int n, short* const* list)
{
    collapse_rule level_was = collapse_level;
    collapse_level = collapse_none;
    int repeat = 0;
    for (int i = 0; i < n && !repeat; ++i) repeat = equal_trees(list[i], list[n]);
    collapse_level = level_was;
    return repeat;
}

void tree_exchg(short* x, short* y)
{
    for (int i = 0; i < hinod; ++i) std::swap(x[i], y[i]);
}

void copy_hybrid_tree(const short* from, short* to) { memcpy(to, from, static_cast<size_t>(hinod) * sizeof(short)); }

}  // namespace

void assign_memory_for_hybrid(int capacity, int taxa, int nodes)
{
    hb = hybrid_buffers{};
    hb.taxa = taxa;
    hb.nodes = nodes;
    hb.words = (taxa + 31) / 32;
    auto rows = [](uint32_t** sets, int from) {
        for (int v = from; v < hb.nodes; ++v) sets[v] = zlo_alloc<uint32_t>(static_cast<uint32_t>(hb.words));
    };
    hb.setsa = lo_alloc<uint32_t*>(static_cast<uint32_t>(nodes));
    rows(hb.setsa, 0);
    hb.setsb = lo_alloc<uint32_t*>(static_cast<uint32_t>(nodes));
    for (int t = 0; t < taxa; ++t) hb.setsb[t] = hb.setsa[t];
    rows(hb.setsb, taxa);
    for (int t = 0; t < taxa; ++t) hb.setsa[t][t / 32] = 1u << (t % 32);
    auto shorts = [nodes]() { return zlo_alloc<short>(static_cast<uint32_t>(nodes + 1)); };
    hb.litra = shorts();
    hb.litrb = shorts();
    hb.nosza = shorts();
    hb.noszb = shorts();
    hb.check = shorts();
    hb.copya = shorts();
    hb.copyb = shorts();
    hb.sizea = shorts();
    hb.sizeb = shorts();
    hb.mapb = shorts();
    hb.spare = shorts();
    hb.made = shorts();
    hb.della = zlo_alloc<char>(static_cast<uint32_t>(nodes + 1));
    hb.dellb = zlo_alloc<char>(static_cast<uint32_t>(nodes + 1));
    hb.belowa = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodes + 1));
    hb.belowb = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodes + 1));
    if (capacity) {
        hb.capacity = capacity;
        hb.nuli = lo_alloc<int>(static_cast<uint32_t>(capacity));
        hb.trli = lo_alloc<int>(static_cast<uint32_t>(capacity));
        hb.trle = lo_alloc<double>(static_cast<uint32_t>(capacity));
        hb.bastrle = lo_alloc<double>(static_cast<uint32_t>(capacity));
        hb.listscore = lo_alloc<double>(static_cast<uint32_t>(capacity));
    }
}

double calculate_fuse_props(short* const* list, int n)
{
    if (n < 2) return std::nan("");
    return fuse_proportion(list, n);
}

// 1 when a tree (search numbering) holds every taxon.
static bool holds_every_taxon(const short* tree)
{
    for (int t = 1; t < ntax; ++t)
        if (!tree[t]) return false;
    return true;
}

double tree_completion(short* tree, int swap)
{
    if (use_constraints) errmsg("Cannot complete trees under constraints");
    curalg = alg_hybrid;
    if (!holds_every_taxon(tree)) {
        complete_wagner(tree);
        // a stop cut the completion: the tree is not whole
        if (!holds_every_taxon(tree)) return NO_SCORE;
    }
    double score;
    if (swap && !userstop) {
        copy_hybrid_tree(tree, anx);
        score = tbrswap(anx, 0, 0);
        copy_hybrid_tree(anx, tree);
    } else {
        score = schoptimize(tree, sch_score);
    }
    nodreset(tree, nodsuprt);
    return score;
}

void mini_sort(int n, short** list)
{
    if (n < 2) return;
    for (int i = 0; i < n; ++i) {
        int j = riduda_rand() % n;
        if (j == i) continue;
        tree_exchg(list[i], list[j]);
        std::swap(hb.listscore[i], hb.listscore[j]);
    }
    double lo = NO_SCORE, hi = -1;
    for (int i = 0; i < n; ++i) {
        // a stop cuts a self-weighted scoring: the score known stands
        double s = step_score(hb.listscore[i], schoptimize(list[i], sch_score));
        hb.bastrle[i] = hb.listscore[i] = s;
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    if (lo == hi) return;
    // By increasing score; trees of equal score from the highest position down.
    for (int i = 0; i < n; ++i) hb.nuli[i] = i;
    std::sort(hb.nuli, hb.nuli + n, [](int x, int y) {
        if (hb.bastrle[x] != hb.bastrle[y]) return hb.bastrle[x] < hb.bastrle[y];
        return x > y;
    });
    // Position i receives the tree now at nuli[i], along the cycles of the order.
    for (int i = 0; i < n; ++i) hb.trli[i] = 0;
    for (int i = 0; i < n; ++i) {
        if (hb.trli[i] || hb.nuli[i] == i) continue;
        copy_hybrid_tree(list[i], hb.spare);
        int j = i;
        while (true) {
            hb.trli[j] = 1;
            int k = hb.nuli[j];
            if (k == i) {
                copy_hybrid_tree(hb.spare, list[j]);
                break;
            }
            copy_hybrid_tree(list[k], list[j]);
            j = k;
        }
    }
    for (int i = 0; i < n; ++i) hb.listscore[i] = hb.bastrle[hb.nuli[i]];
}

double hybridize_tree_set(int* count, short** list, int per_round, int capacity, int swap, double target,
                          double* scores)
{
    if (vailram() < 24ull * static_cast<uint64_t>(hinod))
        errmsg("Sorry, memory is too low to perform tree-hybridization");
    int m = *count;
    int reb = curalg == alg_rebuild;
    // the globals narrowed here go back on every way out; the count of trees
    // and the tree sizes also before the clean-up of an error, which converts
    // the trees of memory back from the search with them
    keep_setting<int> keep_xmulting(xmulting), keep_seed(ranseed);
    keep_for_cleanup<int> keep_trees(trees_in_mem);
    keep_for_cleanup<int> keep_nt(nt, ntax), keep_root(root, 2 * ntax - 2), keep_nodz(nodz, 2 * ntax - 1);
    for (int v = 0; v < hinod; ++v) nodsuprt[v] = 1;
    for (int i = 0; i < m; ++i) nodreset(list[i], nodsuprt);
    if (!skip_seed_nit) randinit();
    double best = NO_SCORE;
    for (int i = 0; i < m; ++i) {
        hb.listscore[i] = step_score(scores ? scores[i] : NO_SCORE, schoptimize(list[i], sch_score));
        best = std::min(best, hb.listscore[i]);
    }
    overall_bestscore = best;
    ranseed = -1;
    trees_in_mem = per_round;
    xmulting = 0;
    int N = m, improved = 0;
    for (int j = 0; hyb_outrounds >= 1; ++j) {
        fusesdone = j;
        if (!reb) current_replication = j;
        if (j > 0) {
            mini_sort(N, list);
            N = hyb_samplesize >= 1 && hyb_samplesize <= m ? hyb_samplesize : m;
        }
        // a single tree has no partner to exchange with
        if (N < 2) break;
        for (int k = 0; k < per_round; ++k) {
            if (stop_between_replications()) break;
            current_treenum = k;
            // two free entries for the hybrids: a full list keeps its best part
            if (N + 2 > capacity) {
                mini_sort(N, list);
                N = capacity - 2;
                if (N < 2) break;
            }
            int A = riduda_rand() % N;
            int B = riduda_rand() % N;
            while (B == A) B = riduda_rand() % N;
            double sA = schoptimize(list[A], sch_score), sB = schoptimize(list[B], sch_score);
            node_sets(list[A], hb.setsa, hb.nosza);
            node_sets(list[B], hb.setsb, hb.noszb);
            piece p = choose_piece(list[A], list[B], hyb_legperc, false);
            if (p.a < 0) continue;
            int worse = sA >= sB ? A : B;
            double worse_score = sA >= sB ? sA : sB;
            // H1: A with B's resolution of the piece. Each hybrid is made and
            // completed aside and enters the list only when whole: the entry
            // may be a tree of memory (rebuilding lists them), which an error
            // in the completion must not leave as a partial tree. The hybrid
            // in hand when a stop comes goes, and its score counts for
            // nothing.
            auto enter = [&](double score, int* replaces) {
                if (score >= NO_SCORE || userstop) return false;
                if (score_better(score, best)) {
                    if (score < overall_bestscore) overall_bestscore = score;
                    best = score;
                    improved = j;
                }
                copy_hybrid_tree(hb.made, list[N]);
                if (tree_is_a_repeat(N, list)) return false;
                hb.listscore[N++] = score;
                if (score < worse_score) *replaces = worse;
                return true;
            };
            do_hybrid(list[A], p.a, list[B], p.b, p, hb.made);
            double s1 = tree_completion(hb.made, swap);
            int c1 = -1, c2 = -1, h1 = N;
            bool entered1 = enter(s1, &c1);
            // H2: B with A's resolution
            bool h2 = false;
            double s2 = NO_SCORE;
            if (!userstop) {
                piece q = p;
                std::swap(q.a, q.b);
                std::swap(hb.setsa, hb.setsb);
                do_hybrid(list[B], p.b, list[A], p.a, q, hb.made);
                std::swap(hb.setsa, hb.setsb);
                s2 = tree_completion(hb.made, swap);
                h2 = enter(s2, &c2);
            }
            if (!entered1) h1 = -1;
            auto move = [&](int from, int to) {
                copy_hybrid_tree(list[from], list[to]);
                hb.listscore[to] = hb.listscore[from];
            };
            if (hyb_replacetrees) {
                if (c1 >= 0) {
                    move(h1, c1);
                    if (h2) move(h1 + 1, h1);
                    --N;
                }
                if (c2 >= 0 && c2 != c1) {
                    move(N - 1, c2);
                    --N;
                }
            }
            if (!userstop && (N >= capacity - 2 || (hybrid_prevent_clog && N > (hybrid_prevent_clog + 1) * m))) {
                mini_sort(N, list);
                N = hyb_samplesize < m ? m : std::min(N, hyb_samplesize);
            }
            if (xreport_status_trees && k % xreport_status_trees == 0) report_search_status(1, std::min(s1, s2));
            if (score_within(best, target) || userstop) break;
            report_search_status(0, best);
        }
        if (xreport_status_reps && current_replication % xreport_status_reps == 0) report_search_status(1, best);
        if (score_within(best, target) || userstop) break;
        if (hyb_autostop && j - improved > hyb_autostop) break;
        if (j + 1 >= hyb_outrounds) break;
    }
    *count = N;
    if (scores) std::copy(hb.listscore, hb.listscore + N, scores);
    return best;
}

bool complete_and_improve(int N, int mode)
{
    short* tree = mem_tree[N];
    bool needs = false;
    for (int t = 0; t < nt; ++t) {
        if (!tree[t] && taxact[t]) needs = true;
        if (tree[t] && !taxact[t]) errmsg("Tree to complete cannot have any inactive taxa");
    }
    // the tree as it was, given back when a refusal or a stop leaves it
    // other than whole and complete; kept outside the arena, which the
    // search's checks and preparation lay out again below any mark taken here
    std::vector<short> was(tree, tree + nodz);
    auto put_back = [&] { std::copy(was.begin(), was.end(), tree); };
    int kept = trees_in_mem;
    try {
        dichotomize_tree(tree, ranseed, 1, 0);
        int found = command_index("ienum");
        trees_in_mem = 0;
        if (found >= 0) precheck(cmdtable[found], ';');
        trees_in_mem = kept;
        if (cncneg || use_treeconstraints) errmsg("Cannot complete trees under negative or tree constraints");
    } catch (...) {
        trees_in_mem = kept;
        put_back();
        throw;
    }
    trees_are_packed = 0;
    no_reports_yet = 1;
    curalg = alg_wagner;
    current_replication = 0;
    current_treenum = N;
    joinem("Completing ", mode == '*' ? "and swapping " : "");
    myp("tree %i", N);
    newln();
    report_search_status(0, -1);
    pack_one_tree(tree);
    if (needs) complete_wagner(tree);
    // a stop may cut the completion, leaving the tree without some taxa
    bool whole = holds_every_taxon(tree);
    double score = whole ? schoptimize(tree, sch_score) : NO_SCORE;
    double swapped = score;
    curalg = alg_tbr;
    if (mode == '*' && !userstop) {
        copy_hybrid_tree(tree, anx);
        swapped = tbrswap(anx, 0, 0);
        copy_hybrid_tree(anx, tree);
    }
    report_search_status(1, -1);
    tell_hybrid_stop();
    unpack_one_tree(tree, nullptr);
    reset_nodz(tree, nullptr);
    trees_are_packed = 0;
    doing_a_search = 0;
    if (mode == '*') show_numrearrangs();
    if (!whole) {
        put_back();
        return false;
    }
    if (needs) myp("Completed tree (score %s)", treescoretxt(score));
    else myp("Tree %i already complete (score %s)", N, treescoretxt(score));
    if (mode == '*') myp(", TBR score %s", treescoretxt(swapped));
    newln();
    return true;
}

void hybridcom()
{
    hybrid_stop_told = false;
    int c = peep();
    bool complete = true;
    if (c == '-') {
        gtnb();
        complete = false;
    } else if (c == '*' || c == '+') {
        gtnb();
        int N = gtnu();
        isatree(N);
        if (!mem_tree[N][outgroup])
            myerr("Tree %i can't be processed --it doesn't include current outgroup (%s)", N, taxname[outgroup]);
        refuse_words_left();
        // a stop ends the completion, which tells it and leaves the tree as
        // it was unless it was made whole
        keep_for_cleanup<int> work(stop_keeps_work, 1);
        if (!complete_and_improve(N, c)) {
            myp("Tree %i left as it was (not completed)", N);
            newln();
        }
        return;
    }
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem + 1));
    read_scope(flags, 0, trees_in_mem, "tree", nullptr);
    int A = -1, B = -1;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (flags[k] <= 0) continue;
        if (A < 0) A = k;
        else if (B < 0) B = k;
        else errmsg("You can specify only TWO trees");
    }
    if (B < 0) errmsg("You must specify TWO trees for hybridization");
    int R = 5;
    if (peep() == '/') {
        gtnb();
        R = gtnu();
        if (R < 0) R = 5;
    }
    refuse_words_left();
    // From here a stop ends the command's work, which reports what it
    // completed: the exchange, and each hybrid completed with its scores. A
    // hybrid is kept only whole: one a stop or a refusal kept from being
    // completed goes, and the trees behind it move up.
    keep_for_cleanup<int> work(stop_keeps_work, 1);
    // room for the two hybrids, grown as the buffer grows elsewhere
    if (trees_in_mem + 2 > maxtrees) {
        int newsize = (trees_in_mem + 2 + 9) / 10 * 10;
        snprintf(aprinbuf, sizeof aprinbuf, "To store new trees, maxtrees will be increased to %i", newsize);
        warnem(aprinbuf);
        if (!reset_maxtrees(newsize, 0)) errmsg("No space to store new trees (increase maxtrees)");
    }
    assign_memory_for_hybrid(0, nt, nodz);
    node_sets(mem_tree[A], hb.setsa, hb.nosza);
    node_sets(mem_tree[B], hb.setsb, hb.noszb);
    randinit();
    piece p = userstop ? piece{} : choose_piece(mem_tree[A], mem_tree[B], R, true);
    if (p.a < 0 && userstop) {
        tell_hybrid_stop();
        return;
    }
    if (p.a < 0) myerr("Trees %i and %i have no piece to exchange", A, B);
    int first = trees_in_mem;
    bool made[2] = {false, false};
    try {
        do_hybrid(mem_tree[A], p.a, mem_tree[B], p.b, p, mem_tree[trees_in_mem]);
        trinc(nullptr, 0);
        piece q = p;
        std::swap(q.a, q.b);
        std::swap(hb.setsa, hb.setsb);
        do_hybrid(mem_tree[B], p.b, mem_tree[A], p.a, q, mem_tree[trees_in_mem]);
        std::swap(hb.setsa, hb.setsb);
        trinc(nullptr, 0);
        myp("Exchanged piece of %i shared taxa (%i-%i unshared), trees %i-%i", p.shared, p.only_a, p.only_b, A, B);
        newln();
        // with '-' the hybrids lacking taxa are what the command makes
        if (!complete) return;
        for (int h = 0; h < 2 && !userstop; ++h) made[h] = complete_and_improve(first + h, '*');
    } catch (...) {
        trees_in_mem = first;
        throw;
    }
    tell_hybrid_stop();
    int n = first;
    for (int h = 0; h < 2; ++h) {
        if (!made[h]) {
            myp("Tree %i dropped (not completed)", first + h);
            newln();
            continue;
        }
        if (n != first + h) {
            memcpy(mem_tree[n], mem_tree[first + h], static_cast<size_t>(nodz) * sizeof(short));
            if (treegroup_available()) memcpy(treegroup_of(n), treegroup_of(first + h), sizeof(uint32_t) * treegroupcells);
        }
        ++n;
    }
    trees_in_mem = n;
}
