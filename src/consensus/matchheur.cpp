// "matchtax !", heuristic form: independent runs, each from a random
// admissible matching, lower the cost of the group mapping (shapemap.cpp) of
// tree X on tree Y once the partnered taxa of Y carry the labels of X, plus a
// penalty for each unshared taxon left alone. The label moves change which
// taxon of Y carries which label; an in-out step makes and undoes pairs. The
// runs reaching the lowest cost give the correspondences.
#include "consensus/consensus_state.h"
#include "consensus/groups.h"
#include "consensus/matchtax.h"
#include "consensus/shapemap.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Limit on the different correspondences kept for display; runs that reach the best cost after
// that add no more.
constexpr int HEUR_MAX_STORED = 100;
// Start value of the lowest cost, above any real one, so the first finished run always replaces
// it. It is also what match_the_labels returns when no run was made.
constexpr int NO_RUN = 2000000000;

// What the runs share: the gathered results and where they go. take_run empties them whenever a
// run beats the lowest cost, so at the end they describe only runs of that cost.
struct heur_run {
    match_trees* m;
    int listmode;                         // '&' or a script: partners gathered in matchlist
    int save;
    uint32_t** matchlist;                 // per taxon: bit u partner u, bit nt left alone
    short** stordeqs;
    int numstordeqs = 0;
    // Trees in the buffer before any copy was saved; the copies lie from this index up, and
    // cutting trees_in_mem back to it discards them.
    int num_unequalized_trees;
    short* eqs;                           // the set of the run just ended
    short* row;                           // a saved copy being made
};

shape_map_rec& heur_map() { return *shape_map; }

// Better changes are always kept and worse ones never. A change of equal cost is kept for 34 of
// the 100 remainders (66 to 99), which lets a run drift between equally good matchings. A random
// number is drawn only for such ties.
bool kept_change(int d) { return d < 0 || (d == 0 && riduda_rand() % 100 >= 66); }

// The in-out step: pairs made between taxa left alone, pairs undone.
int try_some_in_outs(const match_trees& t, short* scratch)
{
    // Tries first to join lone taxa of the two trees, then to dissolve the pairs that existed on
    // entry, and returns the summed change of cost, which the caller must add to its own. Each
    // trial is really carried out and reversed when it is not kept. scratch needs room for 4 x nt
    // values.
    shape_map_rec& m = heur_map();
    const short* A = m.a.wktr;
    const short* B = m.b.wktr;
    // matchkey is rebuilt as the inverse of antikey, which the label moves may have changed: a
    // taxon only in Y carries its own name unless some label of X sits on it.
    for (int y = 0; y < nt; ++y)
        if (t.taxstat[y] == 2) m.matchkey[y] = static_cast<short>(y);
    for (int l = 0; l < nt; ++l)
        if (m.antikey[l] >= 0 && t.taxstat[l] == 1) m.matchkey[m.antikey[l]] = static_cast<short>(l);
    short* ina = scratch;
    short* inb = scratch + nt;
    short* matched = scratch + 2 * nt;
    short* order = scratch + 3 * nt;
    int na = 0, nb = 0, nm = 0;
    for (int l = 0; l < nt; ++l)
        if (A[l] && !B[l] && m.unassigned[l]) ina[na++] = static_cast<short>(l);
    for (int y = 0; y < nt; ++y) {
        if (t.taxstat[y] != 2) continue;
        // Collected before any new pair is made, so the second loop does not at once try to undo
        // pairs joined by the first.
        if (m.unassigned[y]) inb[nb++] = static_cast<short>(y);
        else matched[nm++] = static_cast<short>(y);
    }
    int total = 0;
    if (na && nb) {
        keep_setting<int> running(ranseed, -1);
        short* oa = order;
        short* ob = order + na;
        quick_randomlist(na, oa, 0, -1);
        quick_randomlist(nb, ob, 0, -1);
        for (int i = 0; i < na; ++i) {
            int a = ina[oa[i]];
            // The search for a partner ends as soon as a is no longer unassigned, so it relies on
            // substaxon keeping those flags current.
            for (int j = 0; j < nb && m.unassigned[a]; ++j) {
                int b = inb[ob[j]];
                if (!m.unassigned[b] || !t.may(a, b) || !t.may(b, a)) continue;
                int d = substaxon(b, a, 1);
                // A rejected pair is undone by the opposite substitution. The last argument is 1
                // when a pair is made and 0 when one is dissolved.
                if (kept_change(d)) total += d;
                else substaxon(a, b, 0);
            }
        }
    }
    for (int i = 0; i < nm; ++i) {
        int p = matched[i];
        int label = m.matchkey[p];
        // A taxon carrying its own name has no partner to lose.
        if (label == p) continue;
        int d = substaxon(label, p, 0);
        if (kept_change(d)) total += d;
        else substaxon(p, label, 1);
    }
    return total;
}

// Random switches of matching mode: a draw on a taxon absent from A or never
// moved is spent; the same taxon, the outgroup or adjacent sisters are drawn again.
void random_match_switches(int count)
{
    shape_map_rec& m = heur_map();
    for (int done = 0; done < count;) {
        int a = riduda_rand() % nt, b = riduda_rand() % nt;
        // Spending these draws guarantees an end when few or no taxa can move. Shared taxa are
        // marked in eliots from the start, so their labels stay in place.
        if (!m.a.wktr[a] || !m.a.wktr[b] || m.eliots[a] || m.eliots[b]) {
            ++done;
            continue;
        }
        if (a == b || a == outgroup || b == outgroup || m.b.sis[a] == b || m.b.sis[b] == a) continue;
        // The change of cost is not returned, so callers have to compute the full cost afresh
        // after these switches.
        dorantaxswitch(a, b);
        ++done;
    }
}

// The correspondence of finalantikey as a set: per taxon itself when shared,
// its partner, or -1.
void heur_final_set(const match_trees& t, const short* key, short* eqs)
{
    // The result is symmetric: if label 4 sits on taxon 9, entry 4 is 9 and entry 9 is 4. Both
    // taxa of every pair can then be looked up directly, and equal correspondences compare equal
    // byte by byte.
    for (int u = 0; u < nt; ++u) eqs[u] = static_cast<short>(t.taxstat[u] == 3 ? u : -1);
    for (int l = 0; l < nt; ++l) {
        if (t.taxstat[l] != 1) continue;
        int y = key[l];
        // A key that is negative or points to the label itself means that the label was left
        // alone, so the -1 set above remains.
        if (y < 0 || y == l || t.taxstat[y] != 2) continue;
        eqs[l] = static_cast<short>(y);
        eqs[y] = static_cast<short>(l);
    }
}

void save_heuristic_equalization(heur_run& h)
{
    if (trees_in_mem >= maxtrees) return;
    relabelled_copy(*h.m, h.eqs, h.row);
    // Only copies saved by this command are compared, so a result that happens to equal one of the
    // earlier trees is still saved, while two runs with the same result give one copy.
    for (int k = h.num_unequalized_trees; k < trees_in_mem; ++k)
        if (!memcmp(mem_tree[k], h.row, static_cast<size_t>(nodz) * sizeof(short))) return;
    memcpy(mem_tree[trees_in_mem], h.row, static_cast<size_t>(nodz) * sizeof(short));
    clear_tree_groups(trees_in_mem);
    ++trees_in_mem;
}

bool is_new_heur_equalization(const heur_run& h)
{
    for (int i = 0; i < h.numstordeqs; ++i)
        if (!memcmp(h.stordeqs[i], h.eqs, static_cast<size_t>(nt) * sizeof(short))) return false;
    return true;
}

// One run's result against the overall best.
void take_run(heur_run& h, int cost, int& overall)
{
    const match_trees& t = *h.m;
    // A lower cost makes everything gathered so far obsolete: stored sets, saved copies and
    // partner bits. An equal cost falls through and adds to them.
    if (cost < overall) {
        overall = cost;
        h.numstordeqs = 0;
        trees_in_mem = h.num_unequalized_trees;
        if (h.listmode)
            for (int u = 0; u < nt; ++u)
                if (h.matchlist[u]) memset(h.matchlist[u], 0, static_cast<size_t>(t.words) * sizeof(uint32_t));
    }
    if (cost > overall) return;
    if (h.save) save_heuristic_equalization(h);
    if (h.listmode) {
        for (int u = 0; u < nt; ++u) {
            if (!t.only_one(u)) continue;
            // Being left alone is recorded as bit nt, so each row must have room for nt + 1 bits:
            // with 100 taxa it is bit 4 of word 3. Bits of several runs accumulate, giving every
            // partner found at the lowest cost.
            int bit = h.eqs[u] < 0 ? nt : h.eqs[u];
            h.matchlist[u][bit / 32] |= 1u << (bit % 32);
        }
        return;
    }
    int shared = 0, pairs = 0;
    for (int u = 0; u < nt; ++u) {
        shared += t.taxstat[u] == 3;
        pairs += t.taxstat[u] == 1 && h.eqs[u] >= 0;
    }
    // Each shared taxon counts twice and each pair once, and the sum must reach 4: one shared
    // taxon with two pairs is stored, with a single pair it is not.
    if (h.numstordeqs < HEUR_MAX_STORED && 2 * shared + pairs >= 4 && is_new_heur_equalization(h))
        memcpy(h.stordeqs[h.numstordeqs++], h.eqs, static_cast<size_t>(nt) * sizeof(short));
}

// Makes the runs and returns the lowest cost. Each run starts from its own random matching,
// alternates improvement with random disturbance, and hands its best matching, not its last, to
// take_run. On a user stop the loops end early and the results gathered so far remain.
int match_the_labels(heur_run& h, int runs)
{
    const match_trees& t = *h.m;
    int unshared = 0;
    for (int u = 0; u < nt; ++u) unshared += t.only_one(u);
    if (unshared < 2)
        errmsg("This algorithm can be used to match labels for 2 or more unshared taxa\nNo taxa to match in given trees");
    if (t.arbuno[outgroup] != nt || t.arbdos[outgroup] != nt)
        errmsg("To match labels, both trees must be rooted on the outgroup");
    // Switches per disturbance, as a percentage of the taxa, at least 1 within cycles and 2
    // between starting points: 50 taxa at 10 percent give 5.
    int inner = nt * inshpperc < 100 ? 1 : nt * inshpperc / 100;
    int outer = nt * outshpperc < 100 ? 2 : nt * outshpperc / 100;
    int overall = NO_RUN;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    // Clears the global pointer on any way out of the function, as the arrays hung on the map
    // belong to a run and go when its arena mark is released.
    struct release {
        ~release() { shape_map = nullptr; }
    } unset;
    for (int run = 1; run <= runs && userstop == stop_none; ++run) {
        dildit(run, runs, "Working");
        low_mark mark;
        short* A = lo_alloc<short>(slots);
        short* B = lo_alloc<short>(slots);
        // The runs work on copies, since relabelling changes the tree and every run must begin
        // with the trees as read.
        memcpy(A, t.arbuno, static_cast<size_t>(nodz) * sizeof(short));
        memcpy(B, t.arbdos, static_cast<size_t>(nodz) * sizeof(short));
        short* antikey = lo_alloc<short>(slots);
        short* matchkey = lo_alloc<short>(slots);
        short* finalantikey = lo_alloc<short>(slots);
        unsigned char* unassigned = zlo_alloc<unsigned char>(slots);
        unsigned char* eliots = zlo_alloc<unsigned char>(slots);
        short* perm = lo_alloc<short>(slots);
        short* listed = lo_alloc<short>(slots);
        short* scratch = lo_alloc<short>(4 * slots);
        for (int u = 0; u < nt; ++u) antikey[u] = matchkey[u] = -1;
        // random initial matching
        {
            keep_setting<int> seed(ranseed, run == 1 ? ranseed : -1);
            quick_randomlist(nt, perm, 0, -1);
            int nl = 0;
            for (int i = 0; i < nt; ++i) {
                int u = perm[i];
                if (t.taxstat[u] == 3) eliots[u] = 1;
                else if (t.only_one(u)) unassigned[u] = 1;
                if (t.taxstat[u] == 1) listed[nl++] = static_cast<short>(u);
            }
            // The second shuffle makes the order of the taxa of Y independent of the order in
            // which the labels of X were listed.
            quick_randomlist(nt, perm, 0, -1);
            for (int i = 0; i < nt; ++i) {
                int y = perm[i];
                if (t.taxstat[y] != 2) continue;
                // Each taxon of Y takes the first free label that is admissible in both
                // directions; setting the entry to -1 prevents its use by another. Taxa that find
                // none stay unassigned and are penalized until an in-out step pairs them.
                for (int k = 0; k < nl; ++k) {
                    int u = listed[k];
                    if (u < 0 || !t.may(u, y) || !t.may(y, u)) continue;
                    unassigned[u] = unassigned[y] = 0;
                    matchkey[y] = static_cast<short>(u);
                    listed[k] = -1;
                    break;
                }
            }
        }
        int alone = 0;
        for (int u = 0; u < nt; ++u) alone += unassigned[u];
        for (int u = 0; u < nt; ++u) {
            if (t.taxstat[u] == 3) antikey[u] = static_cast<short>(u);
            if (t.taxstat[u] != 2) continue;
            // Giving label l to taxon u moves the ancestor of u to entry l of the tree and leaves
            // u absent. An unmatched taxon keeps its place and its own name.
            if (matchkey[u] >= 0) {
                int l = matchkey[u];
                B[l] = B[u];
                B[u] = 0;
                antikey[l] = static_cast<short>(u);
            } else {
                matchkey[u] = static_cast<short>(u);
                antikey[u] = static_cast<short>(u);
            }
        }
        for (int u = 0; u < nt; ++u)
            if (t.taxstat[u] == 3) matchkey[u] = static_cast<short>(u);
        // The starting matching is the best so far, in step with r.best below, so a run that never
        // improves still reports a valid result.
        memcpy(finalantikey, antikey, static_cast<size_t>(nt) * sizeof(short));
        start_shape_map(A, B);
        shape_map_rec& m = heur_map();
        m.matchkey = matchkey;
        m.antikey = antikey;
        m.posseqs = t.posseqs;
        m.unassigned = unassigned;
        m.eliots = eliots;
        // Each lone taxon of either tree costs the penalty plus one: a penalty of 2 with 3 such
        // taxa adds 9. The full cost does not include this, so it is added at every recomputation.
        m.addtosum = (misspenalty + 1) * alone;
        // Carries the marks up the tree, children before ancestors, so a node is marked when any
        // shared taxon lies below it.
        for (int i = m.b.nlis - 1; i >= 0; --i) {
            int v = m.b.lis[i];
            for (int c = m.b.lef[v]; c >= 0; c = m.b.sis[c]) eliots[v] = static_cast<unsigned char>(eliots[v] | eliots[c]);
        }
        relabel_run r;
        r.finalantikey = finalantikey;
        r.cost = shape_full_cost() + m.addtosum;
        r.best = r.cost;
        int J = outshpcycles, K = inshpcycles, L = fixrounds;
        for (int s = 0; s < J && userstop == stop_none; ++s) {
            for (int c = 0; c < K && userstop == stop_none; ++c) {
                int remembered = r.cost;
                // Passes go in pairs, and the cost before a pair is compared with the cost after
                // it. With L = 3 there are at most 6 passes, ending after the second, fourth or
                // sixth once a pair has changed nothing.
                for (int l = 0; l < 2 * L; ++l) {
                    if (l % 2 == 0) remembered = r.cost;
                    improvement_pass(r);
                    r.cost += try_some_in_outs(t, scratch);
                    record_if_better(r);
                    if (l % 2 == 1 && r.cost == remembered) break;
                }
                // Nothing is disturbed after the last cycle of a starting point, where the larger
                // disturbance follows, nor anywhere in the last starting point, which is only
                // improved.
                if (s < J - 1 && c < K - 1) {
                    random_match_switches(inner);
                    r.cost = shape_full_cost() + m.addtosum;
                }
            }
            if (s < J - 1) {
                random_match_switches(outer);
                r.cost = shape_full_cost() + m.addtosum;
            }
        }
        shape_full_cost();
        // Taken from finalantikey because the current matching may be worse than the best one
        // recorded.
        heur_final_set(t, finalantikey, h.eqs);
        take_run(h, r.best, overall);
        shape_map = nullptr;
    }
    erdil();
    return overall;
}

}  // namespace

// Serves both the command (T negative) and scripts. For scripts it fills list with the partners of
// taxon T over the best runs, with -1 last if T was also left alone, and returns their number,
// which is 0 for a taxon that is not in exactly one of the trees. The input is consumed in a fixed
// order: options, trees, search settings and number of runs, user correspondences.
int heur_label_match(int T, short* list)
{
    randinit();
    gtnb();
    low_mark mark;
    match_options o;
    while (read_match_option(o, true)) {}
    match_trees t;
    read_match_trees(t);
    if (read_search_settings() && isdigit(peep())) labelmatchruns = gtnu();
    bool given = read_user_eqs(t);
    if (T < 0 && given) list_user_eqs(t);
    heur_run h;
    h.m = &t;
    h.save = T < 0 && o.save;
    h.listmode = T >= 0 || o.list;
    h.num_unequalized_trees = trees_in_mem;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    h.eqs = lo_alloc<short>(slots);
    h.row = lo_alloc<short>(slots);
    h.matchlist = nullptr;
    h.stordeqs = nullptr;
    auto opening = [&] {
        myp("Matching labels (%i times) for trees %i and %i\n(with %i starting points, %i cycles, %i rounds).",
            labelmatchruns, t.X, t.Y, outshpcycles, inshpcycles, fixrounds);
        newln();
    };
    if (h.listmode) {
        if (T < 0) opening();
        // Only taxa found in one tree get a row; the other pointers stay null, which take_run
        // tests before clearing.
        h.matchlist = zlo_alloc<uint32_t*>(static_cast<uint32_t>(nt));
        for (int u = 0; u < nt; ++u)
            if (t.only_one(u)) h.matchlist[u] = zlo_alloc<uint32_t>(static_cast<uint32_t>(t.words));
    } else {
        tplotmem();
        if (nodmsg)
            for (int v = 0; v < nodz; ++v) nodmsg[v][0] = 0;
        no_temp_colla_warn("To establish taxon correspondences,");
        opening();
        h.stordeqs = lo_alloc<short*>(HEUR_MAX_STORED);
        for (int i = 0; i < HEUR_MAX_STORED; ++i) h.stordeqs[i] = lo_alloc<short>(static_cast<uint32_t>(nt));
    }
    saved_copies_guard copies(h.num_unequalized_trees);
    int best = match_the_labels(h, labelmatchruns);
    int found = 0;
    if (T >= 0) {
        if (t.only_one(T)) {
            for (int u = 0; u < nt; ++u)
                if (h.matchlist[T][u / 32] >> (u % 32) & 1) list[found++] = static_cast<short>(u);
            if (h.matchlist[T][nt / 32] >> (nt % 32) & 1) list[found++] = -1;
        }
    } else if (o.list) {
        myp("Heuristic matchings (best score: %i)\n", best);
        for (int u = 0; u < nt; ++u) {
            if (!t.only_one(u)) continue;
            int n = 0;
            // The number shown counts all alternatives, including being left alone, printed as a
            // question mark.
            for (int w = 0; w < t.words; ++w) n += fmems(h.matchlist[u][w]);
            myp("   %s (x%i): ", taxname[u], n);
            for (int p = 0; p < nt; ++p)
                if (h.matchlist[u][p / 32] >> (p % 32) & 1) myp("%s, ", taxname[p]);
            if (h.matchlist[u][nt / 32] >> (nt % 32) & 1) myp("?, ");
            newln();
        }
        newln();
    } else {
        char** names = prepare_taxnamespace();
        for (int i = 0; i < h.numstordeqs; ++i) display_an_eq(t, i, h.stordeqs[i], names);
    }
    copies.reported = true;
    if (h.save) {
        report_saved_copies(h.num_unequalized_trees, trees_in_mem, t.Y);
        newln();
    }
    // Raised only after the output, so the results of an interrupted search are still shown.
    if (userstop != stop_none) errmsg("Matching of taxa was interrupted");
    return found;
}
