// "ienum": implicit enumeration. A branch and bound over the addition of taxa:
// a Wagner tree improved by SPR gives the first upper bound; the taxa are then
// added in a fixed order (most distant first), each on every branch of every
// partial tree whose score stays within the bound plus the tolerance; the
// complete trees go to the tree buffer through the move checker, or, when a
// sample is asked for, a random sample of the optimal trees is kept.
#include "search/swap/ienum.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct ienum_run {
    int level = 3;                        // taxa in the partial tree
    double score = 0;                     // score of the partial tree
    double best = 0;                      // best complete score so far (the upper bound)
    double tolerance = 0;                 // added to the bound; -1 once the buffer is full
    good_dest_rec** dests = nullptr;      // per level, the destinations within the bound
    short** ie_constsaves = nullptr;      // per level, the tree-constraint arrays before its join
    double* ie_beyond = nullptr;          // per level, steps the taxa after the next one must add
    bool useadmins = true;                // the lower bound ie_beyond is in use
    bool pairchecks = true;               // pre-check pairs of branches against their union
    bool sample = false;                  // keep a random sample of the optimal trees
    int progress = 0;                     // partial trees of five taxa visited (15 in all)
    int64_t seen = 0;                     // optimal trees met while sampling
    int64_t calls = 0;                    // levels entered, for the clock checks
    int64_t pairs = 0;                    // candidate pairs of branches examined
    bool quick = false;                   // quick_collapse as the user set it
    short* bound_tree = nullptr;          // the tree of the first bound
    double bound_score = 0;               // and its score
    char text[96] = {0};                  // progress text
};

}  // namespace

#define IENUM_FILE_STATE(X, A) \
    X(state, ienum_run*, run_now, nullptr) /* the enumeration running, for its sampling checker */
VUK_FILE_STATE(IENUM_FILE_STATE)
#undef IENUM_FILE_STATE

namespace {

void set_text(ienum_run& r)
{
    snprintf(r.text, sizeof r.text, "Searching (score %s)", treescoretxt(r.best));
}

void final_line(const ienum_run& r, bool with_sample)
{
    myp("Implicit enumeration, %i trees found, score %s", trees_in_mem, treescoretxt(r.best));
    if (suboptimal && r.best != NO_SCORE) myp("-%s", treescoretxt(r.best + suboptimal));
    if (trees_in_mem >= maxtrees) {
        if (r.sample && with_sample) myp(" (sampled from %lli trees)", static_cast<long long>(r.seen));
        else if (!r.sample) myp(" (overflow)");
    }
}

// A stopped run keeps the tree of its first bound beside the trees found,
// when it is within the limit of the best score and not among them already,
// so that a run stopped before reaching any complete tree still leaves the
// best tree it knows.
void keep_bound_tree(const ienum_run& r)
{
    if (!r.bound_tree || trees_in_mem >= maxtrees) return;
    if (!score_within(r.bound_score, r.best + suboptimal)) return;
    // negative groups are whole again for the collapser of the stored tree
    if (cncneg) {
        for (int w = 0; w < cncneg; ++w) cnegsets[w] = cneginfomsk[w] = ~0u;
        cneginfomsk[cncneg - 1] &= last_infomsk;
    }
    full_store_tree(r.bound_tree, trees_in_mem);
}

// The stop of a run asked for by the user or by the clock: the share of the
// work done and the trees found so far, which stay in the buffer.
[[noreturn]] void stop_run(ienum_run& r)
{
    keep_bound_tree(r);
    erdil();
    isaconstsch();
    myp("NOTE: implicit enumeration completed only %i%% of total work...\n", r.progress * 100 / 15);
    final_line(r, false);
    newln();
    errtrap();
}

void check_clock(ienum_run& r)
{
    if (time_limit_set()) timeisout();
    if (breakable || inbground) intrupt(1);
    if (userstop) stop_run(r);
}

// The tree with t joined at each destination, kept with probability
// maxtrees / trees seen once the buffer is full.
int sample_trees(good_dest_rec* end, good_dest_rec* bestrec, int t, int, int)
{
    ienum_run& r = *run_now;
    short* tree = sch_curtree;
    if (bestrec && bestrec != gooddest) {
        std::swap(*bestrec, *gooddest);
        bestrec = gooddest;
    }
    for (good_dest_rec* rec = gooddest; rec < end; ++rec) {
        if (rec->dest < 0) continue;
        if (bestrec && !score_within(rec->score, bestrec->score + suboptimal)) continue;
        if (!trees_in_mem) r.seen = 0;
        ++r.seen;
        int slot = trees_in_mem;
        if (trees_in_mem >= maxtrees) {
            if (static_cast<int64_t>(static_cast<uint32_t>(riduda_rand())) % r.seen >= maxtrees) continue;
            slot = static_cast<int>(static_cast<uint32_t>(riduda_rand()) % static_cast<uint32_t>(trees_in_mem));
            // the replaced tree leaves its chain before the new one is linked
            unlink_tree_record(slot);
        }
        join_subtree(tree, t, rec->dest);
        short* into = mem_tree[slot];
        memcpy(into, tree, static_cast<size_t>(hinod) * sizeof(short));
        schcollapser(into, tmpsuprt);
        int bucket = nodreset(into, tmpsuprt);
        treechk[slot].score = rec->score;
        link_tree_record(slot, bucket);
        if (trees_in_mem < maxtrees) ++trees_in_mem;
        clip_subtree(tree, t);
        ++acceprearrangs;
    }
    return 0;
}

double insertion_bound(const ienum_run& r)
{
    // no tree yet (no first bound): every insertion passes
    if (r.best == NO_SCORE) return NO_BOUND;
    double b = r.best + r.tolerance - r.score;
    if (num_cont && !dozolf) b += 0.999;
    return b;
}

bool price(int t, int x)
{
    return price_branch(t, x);
}

void add_taxon(ienum_run& r);

// Copies wagsz, constsz, constlast and nodeisfix into a level's save (or back).
void save_tree_constraints(short* save, bool back)
{
    short* arrays[] = {wagsz, constsz, constlast, nodeisfix};
    size_t n = static_cast<size_t>(hinod) * sizeof(short);
    for (int k = 0; k < 4; ++k) {
        if (back) memcpy(arrays[k], save + k * hinod, n);
        else memcpy(save + k * hinod, arrays[k], n);
    }
}

// Scans every branch of the partial tree for taxon t, recording those within the bound in d.
good_dest_rec* scan_branches(ienum_run& r, int t, good_dest_rec* d, good_dest_rec*& bestrec, bool complete)
{
    good_dest_rec* end = d;
    auto record = [&](int x, double cost) {
        double total = cost + r.score;
        // Step counts are exact: a better tree drops the records before it
        // that fall outside the suboptimal limit of the new best (all of them
        // when no suboptimal trees are kept). Fits of insertions are
        // estimates, scored exactly when the level ends.
        if (complete && !dozolf && total < r.best - (num_cont ? 1e-9 : 0)) {
            good_dest_rec* kept = d;
            for (good_dest_rec* rec = d; rec < end; ++rec)
                if (suboptimal && rec->score <= total + suboptimal) *kept++ = *rec;
            end = kept;
            bestrec = end;
            r.best = total;
            ichk.bound = insertion_bound(r);
        }
        end->score = total;
        end->est_score = total;
        end->dest = x;
        ++end;
    };
    int s = use_constraints ? wagner_start_node(t) : sis[0];
    if (price(t, s)) record(s, ichk.cost);
    int n = list_wagner_branches(s);
    for (int k = 0; k < n; ++k) {
        int e = waglist[k];
        int a = lef[e], b = rig[e];
        ++r.pairs;
        if (r.pairchecks && !price_pair(t, a, b)) continue;
        for (int x : {a, b})
            if (price(t, x)) record(x, ichk.cost);
    }
    return end;
}

void store_complete(ienum_run& r, int t, good_dest_rec* end, good_dest_rec* bestrec)
{
    short* tree = sch_curtree;
    if (!dozolf) {
        if (bestrec) reorganize_treechklist(0, r.best);
    } else {
        good_dest_rec* exact = nullptr;
        int dest = -1;
        double v = evaluate_good_destinations(r.best, end, &exact, t, &dest);
        bestrec = nullptr;
        if (exact && score_better(v, r.best)) {
            r.best = v;
            bestrec = exact;
            reorganize_treechklist(0, r.best);
        }
    }
    quick_collapse = 0;
    ++tree[ntax];
    move_checker(end, bestrec, t, t, ntax);
    --tree[ntax];
    if (r.quick) quick_collapse = 1;
    if (dozolf) r.tolerance = trees_in_mem < maxtrees ? suboptimal + 0.002 : suboptimal;
    else r.tolerance = trees_in_mem >= maxtrees && !r.sample ? -1.0 : suboptimal;
}

void add_taxon(ienum_run& r)
{
    const int L = r.level;
    const double entry_score = r.score;
    short* tree = sch_curtree;
    int t = ladd[L];
    ichk.bound = insertion_bound(r);
    if ((++r.calls & 1023) == 0) check_clock(r);
    if (L == 5 || ntax - L == 9) {
        set_text(r);
        dildit(r.progress, 15, r.text);
        check_clock(r);
    }
    if (L == 5) ++r.progress;
    tree[t] = tree[ntax];
    bool complete = L + 1 == ntax;
    // A negative group may look formed in a partial tree and be broken by a
    // taxon still to come: negative groups are checked for the last taxon only.
    if (cncneg) {
        for (int w = 0; w < cncneg; ++w) cnegsets[w] = cneginfomsk[w] = complete ? ~0u : 0u;
        cneginfomsk[cncneg - 1] &= last_infomsk;
    }
    good_dest_rec* d = complete ? gooddest : r.dests[L];
    good_dest_rec* bestrec = nullptr;
    r.level = L + 1;
    good_dest_rec* end = scan_branches(r, t, d, bestrec, complete);
    if (complete) {
        if (end != d) {
            // the groups of the tree constraint are whole for the move checker
            if (use_treeconstraints) tree_constraints_after_join(t, -1);
            store_complete(r, t, end, bestrec);
        }
    } else {
        for (good_dest_rec* rec = d; rec < end; ++rec) {
            // fits are sums of fractions: one that rounds a unit in the last
            // place above the best is a tree of the best fit
            if (num_sankoff_chars && !score_within(rec->score, r.best + suboptimal)) continue;
            if (score_same(rec->score, r.best) && trees_in_mem >= maxtrees && !r.sample) continue;
            int v = rec->dest;
            join_at(tree, t, v);
            if (dozolf) tally_char_steps_between(t, v);
            reoptimize_after_move(t, -1);
            if (use_treeconstraints) save_tree_constraints(r.ie_constsaves[L], false);
            if (use_constraints) constraints_after_join(t, v);
            r.score = rec->score + r.ie_beyond[L + 1] - r.ie_beyond[L];
            if (r.score <= r.best + r.tolerance) add_taxon(r);
            // undo the join
            int w = tree[t];
            int vv = sis[t];
            int u = sis[w];
            int a = tree[w];
            lef[a] = static_cast<short>(vv);
            rig[a] = static_cast<short>(u);
            sis[u] = static_cast<short>(vv);
            sis[vv] = static_cast<short>(u);
            tree[u] = tree[vv] = static_cast<short>(a);
            reoptimize_after_move(vv, -1);
            if (dozolf) {
                ichk.insert_set = pem[t].down;
                ichk.target_set = pem[vv].up;
                best_insert_cost = clip_cost(t, vv);
            }
            if (use_constraints) do_constraints_on_clip(vv, t, nullptr);
            if (use_treeconstraints) {
                save_tree_constraints(r.ie_constsaves[L], true);
                constsz[ntax] = static_cast<short>(L);
            }
            --tree[ntax];
            tree[t] = tree[ntax];
            ichk.bound = insertion_bound(r);
        }
    }
    r.score = entry_score;
    r.level = L;
}

// The lower bound of the steps still to come. A taxon that brings a state no
// taxon before it holds adds at least one step for it wherever it goes (a
// non-additive character), or at least the distance from the states seen so
// far (an additive one). So with M(k) the summed minimum steps of the first k
// taxa of the addition order, a partial tree of L taxa will gain at least
// M(ntax) - M(L + 1) beyond the cost of the next taxon: ie_beyond[L]. Minima
// are taken on the entries as packed, that is without the uninformative
// states (their steps are in step_lag already). Characters with polymorphic
// entries, step matrices, continuous values or extra steps are left out,
// which only weakens the bound.
void fill_sbeyond(ienum_run& r)
{
    r.ie_beyond = zlo_alloc<double>(static_cast<uint32_t>(ntax + 2));
    if (!r.useadmins) return;
    char* mark = losegis();
    double* m = zlo_alloc<double>(static_cast<uint32_t>(ntax + 1));  // m[k]: M of the first k taxa
    uint32_t* entry = lo_alloc<uint32_t>(static_cast<uint32_t>(ntax));
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& cc = charcodes[c];
        if (!packed_place || packed_place[c].record < 0 || packed_place[c].size_class >= 5) continue;
        if (!cc.active || cc.cont || cc.sankoff || cc.extra || cc.weight <= 0 || cc.type == LANDMARK_TYPE) continue;
        bool single = true;
        for (int i = 0; i < ntax && single; ++i) {
            int steps = 0;
            uint32_t v = cellof(backfrompack[ladd[i]], c);
            v = uninformative_reduced(c, v, &steps);
            if (v != MISSING && (v & (v - 1))) single = false;
            entry[i] = v;
        }
        if (!single) continue;
        uint32_t seen = 0;
        for (int k = 1; k <= ntax; ++k) {
            if (entry[k - 1] != MISSING) seen |= entry[k - 1];
            int least = 0;
            if (seen) least = cc.additive ? (31 - __builtin_clz(seen)) - __builtin_ctz(seen) : __builtin_popcount(seen) - 1;
            m[k] += static_cast<double>(cc.weight) * least;
        }
    }
    for (int L = 2; L < ntax; ++L) r.ie_beyond[L] = m[ntax] - m[L + 1];
    r.ie_beyond[ntax] = 0;
    loset(mark);
}

// The order of addition: taxon 0 first, then each time the taxon whose summed
// insertion cost against the taxa placed is largest (ties: the highest number).
void addition_order()
{
    unsigned char saved_zolf = dozolf;
    dozolf = 0;
    set_score_checkers();
    for (int x = 0; x < ntax; ++x) memcpy(pem[x].up, pem[x].down, sizeof(uint32_t) * static_cast<size_t>(char_cells));
    char* mark = losegis();
    char* placed = zlo_alloc<char>(static_cast<uint32_t>(ntax + 1));
    ladd[0] = 0;
    placed[0] = 1;
    ichk.bound = NO_BOUND;
    for (int i = 1; i < ntax; ++i) {
        int pick = -1;
        double most = -1;
        for (int x = ntax - 1; x > 0; --x) {
            if (placed[x]) continue;
            double sum = 0;
            for (int k = 0; k < i; ++k) {
                ichk.insert_set = pem[x].down;
                ichk.target_set = pem[ladd[k]].up;
                ichk.bound = NO_BOUND;
                insert_checker();
                sum += ichk.cost;
            }
            if (sum > most) {
                most = sum;
                pick = x;
            }
        }
        ladd[i] = static_cast<short>(pick);
        placed[pick] = 1;
    }
    loset(mark);
    dozolf = saved_zolf;
    set_score_checkers();
}

struct saved_reports {
    int brk = breakable, rep = report_status;
    int t1 = xreport_status_time, t2 = xreport_status_reps, t3 = xreport_status_trees;
    void off() { breakable = report_status = xreport_status_time = xreport_status_reps = xreport_status_trees = 0; }
    void back() const
    {
        breakable = brk;
        report_status = rep;
        xreport_status_time = t1;
        xreport_status_reps = t2;
        xreport_status_trees = t3;
    }
};

}  // namespace

void ienumcom()
{
    ienum_run r;
    saved_reports saved;
    for (int c = peep(); c != ';' && c != EOF; c = peep()) {
        gtnb();
        if (c == '&') r.sample = true;
        else if (c == '-') r.useadmins = false;
        else if (c == '!') r.pairchecks = false;
        else {
            restore_emptied_trees();
            myerr("Wrong argument: %c", c);
        }
    }
    if (r.sample && suboptimal) {
        restore_emptied_trees();
        errmsg("A sample can be taken only for optimal trees (set suboptimal to 0)");
    }
    if (r.sample && current_collapsing_rule() != collapse_none) {
        restore_emptied_trees();
        errmsg("A sample can be taken only for uncollapsed trees (set collapse to \"none\")");
    }
    if (ntax < 4) {
        restore_emptied_trees();
        errmsg("Implicit enumeration needs four or more active taxa");
    }
    refuse_words_left();
    // The trees in memory go only once the enumeration is ready to run: its
    // memory taken, its bound and its order found. A failure before (no room
    // for the memory, above all) gives them back as the command found them.
    trees_in_mem = 0;
    sch_curtree = anx;
    char* mark = losegis();
    r.dests = lo_alloc<good_dest_rec*>(static_cast<uint32_t>(ntax + 1));
    for (int k = 3; k < ntax - 1; ++k) r.dests[k] = lo_alloc<good_dest_rec>(static_cast<uint32_t>(2 * k + 2));
    if (use_treeconstraints) {
        r.ie_constsaves = lo_alloc<short*>(static_cast<uint32_t>(ntax + 1));
        for (int k = 3; k < ntax - 1; ++k) r.ie_constsaves[k] = lo_alloc<short>(static_cast<uint32_t>(4 * hinod));
    }
    struct release {
        char* at;
        saved_reports s;
        ~release()
        {
            store_without_dupcheck = 0;
            run_now = nullptr;
            s.back();
            loset_if_valid(at);
        }
    } guard{mark, saved};
    saved.off();
    randinit();
    // The first bound: a Wagner tree swapped by SPR; when the constraint
    // groups leave no Wagner tree, no bound (and no bound tree).
    if (wagner_tree(anx, riduda_rand())) {
        sch_curtree = anx;
        r.best = r.bound_score = sprswap(anx, 0, 0);
        r.bound_tree = lo_alloc<short>(static_cast<uint32_t>(hinod));
        memcpy(r.bound_tree, anx, static_cast<size_t>(hinod) * sizeof(short));
    } else r.best = r.bound_score = NO_SCORE;
    saved.back();
    r.tolerance = suboptimal + (dozolf ? 0.002 : 0);
    move_checker = check_good_moves_multiple_trees;
    sch_curtree = anx;
    addition_order();
    if (ncsan16 || ncsan32 || dozolf || landnc) r.useadmins = false;
    fill_sbeyond(r);
    netnit(ladd[0], ladd[1], ladd[2]);
    r.score = schoptimize(anx, sch_all_sets) + r.ie_beyond[3];
    sch_curtree = anx;
    if (num_cont) r.score -= 1e-9;
    if (dozolf) {
        insert_checker = xdozolf_stat ? chk_insert_fit_xzolf : chk_insert_fit_zolf;
        numpist = numpistbas;
    }
    suboptimal_limit = r.best + suboptimal;
    r.quick = quick_collapse != 0;
    search_begins();
    set_text(r);
    refresh_report();
    dildit(r.progress, 15, r.text);
    if (!collapse_level) store_without_dupcheck = 1;
    run_now = &r;
    if (r.sample) {
        randinit();
        r.seen = 0;
        move_checker = sample_trees;
    }
    r.level = 3;
    add_taxon(r);
    store_without_dupcheck = 0;
    erdil();
    doing_a_search = 0;
    put_in_autotreegroups(0, trees_in_mem, "exact_solution");
    isaconstsch();
    final_line(r, true);
    dodot();
    newln();
    subcollawarn();
    doing_a_search = 1;
}
