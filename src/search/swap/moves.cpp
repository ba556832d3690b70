// Move acceptance: the default move checker applies each acceptable
// destination of a clipped subtree, collapses, renumbers and hashes the tree,
// stores it unless an equal tree of no worse score is in memory, and undoes
// the move; the swap-collapsing and Bremer checkers charge the branches that
// the moves destroy instead; a better tree replaces the tree being swapped,
// and a better score drops the trees beyond the suboptimal limit.
#include "search/swap/moves.h"
#include "search/pack/relfit.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/keep.h"
#include "trees/treebuf.h"
#include <cstring>
#include <exception>
#include <optional>

namespace {

void reopt(int a, int c)
{
    if (tbr_distlim) limited_reoptimize_after_move(a, c);
    else reoptimize_after_move(a, c);
}

// Settings switched off for the whole call of a move checker, and the
// preparation of the clipped subtree shared by its moves.
struct checker_frame {
    unsigned char saved_zolf = dozolf;
    int saved_cncneg = cncneg;
    int clip, reroot;
    bool prepared = false;
    bool rerooted = false;
    int restore_node = -1;
    int former_first = -1;
    int last_dest = -1;
    bool saved_counts = false;
    int unwinding = std::uncaught_exceptions();
    // Kept collapsed, the trees of the moves need the positive groups' final
    // sets (a branch that separates a group stays): each move gets them from
    // full passes, and the swapper gets its own sets back at the end.
    std::optional<low_mark> scratch;
    uint32_t* saved_sets = nullptr;
    checker_frame(int c, int r) : clip(c), reroot(r)
    {
        if (collapse_level != collapse_none && use_matconstraints && cncpos) {
            scratch.emplace();
            saved_sets = lo_alloc<uint32_t>(positive_sets_words());
            save_positive_sets(saved_sets);
        }
        dozolf = 0;
        cncneg = 0;
        if (use_treeconstraints)
            for (int v = ntax; v < hinod; ++v) {
                bufnodsize[v] = tnodsize[v];
                bufnodeisfix[v] = nodeisfix[v];
            }
        sch_applying_move = 1;
    }
    void save_counts()
    {
        saved_counts = true;
        for (int i = num_packed_chars; i < totnc; ++i) tbrbufsteps[i] = indcc[i].steps;
        for (int j = 0; j < num_cont; ++j) conttbrbufsteps[j] = contcodes[j].len;
    }
    void put_counts_back() const
    {
        if (!saved_counts) return;
        for (int i = num_packed_chars; i < totnc; ++i) indcc[i].steps = tbrbufsteps[i];
        for (int j = 0; j < num_cont; ++j) contcodes[j].len = conttbrbufsteps[j];
    }
    // The clipped subtree rerooted once for all moves.
    void prepare()
    {
        if (prepared || !sch_tbring) return;
        prepared = true;
        short* tree = sch_curtree;
        if (clip > ntax && parent_of(tree, reroot) != clip) {
            former_first = lef[clip];
            restore_node = reroot_clipped(tree, clip, reroot);
            rerooted = true;
            if (collapse_level != collapse_none) {
                if (saved_zolf || !uniform_weights) save_counts();
                redo_downpass_to_node(former_first, clip);
                put_counts_back();
            }
        }
    }
    // An error unwinding through here has ended the search in its clean-up
    // (the trees are back in data numbering): only the settings come back.
    ~checker_frame()
    {
        short* tree = sch_curtree;
        if (rerooted && std::uncaught_exceptions() == unwinding) {
            int r = restore_node;
            reroot_clipped(tree, clip, r);
            if (collapse_level != collapse_none) {
                redo_downpass_to_node(reroot, clip);
                put_counts_back();
                if (last_dest >= 0) reopt(last_dest, clip);
            }
        }
        if (saved_sets && std::uncaught_exceptions() == unwinding) restore_positive_sets(saved_sets);
        if (use_treeconstraints)
            for (int v = ntax; v < hinod; ++v) {
                tnodsize[v] = bufnodsize[v];
                nodeisfix[v] = bufnodeisfix[v];
            }
        sch_applying_move = 0;
        dozolf = saved_zolf;
        cncneg = saved_cncneg;
    }
};

// Applies the move of clip to dest, re-optimizing when trees are kept collapsed.
void apply_move(int clip, int dest)
{
    short* tree = sch_curtree;
    join_subtree(tree, clip, dest);
    if (collapse_level != collapse_none) {
        reopt(dest, -1);
        if (use_treeconstraints) {
            binoptlist(tree, nodlist);
            for (int v = ntax; v < hinod; ++v) nodeisfix[v] = 0;
            mark_fixed_nodes();
        }
        if (use_matconstraints) positive_sets_of_tree();
    }
}

// A move found to repeat the tree being swapped is not counted: quick
// collapsing passes it over.
void undo_move(int clip, int dest, bool counted = true)
{
    clip_subtree(sch_curtree, clip);
    if (counted) ++acceprearrangs;
    if (collapse_level != collapse_none) reopt(dest, sch_tbring ? clip : -1);
}

// The move may give the tree being swapped again once collapsed: every group
// it breaks is one the collapsing removes. Going into the former sister's
// side keeps the clipped node's old group (the clip with its sister, now at
// the sister) and breaks the groups from the destination's parent up to the
// sister. Going anywhere else breaks the groups from the clip's former parent
// (its join node, whose group the clip leaves) up to the node where the
// paths of the sister and of the destination meet, and those from the
// destination's parent up to that node. Only may: which branches the rule
// keeps depends on the state sets of the whole tree, which the move changes,
// so a branch far from the move can be kept in one tree and not in the other.
bool inside_collapsed_region(int clip, int sister, int dest)
{
    const short* tree = sch_curtree;
    if (parent_of(tree, dest) == sister && !nodsuprt[sister]) return true;
    int a = parent_of(tree, sister), b = parent_of(tree, dest);
    bool sister_side = dest == sister;
    while (distoroot[a] != distoroot[b]) {
        int& deeper = distoroot[a] > distoroot[b] ? a : b;
        if (nodsuprt[deeper]) break;
        if (deeper == sister) sister_side = true;
        deeper = parent_of(tree, deeper);
    }
    return a == b && (sister_side || !nodsuprt[parent_of(tree, clip)]);
}

// The tree being swapped, collapsed with its marks and renumbered as trees
// are stored: the clipped tree with the clip joined again beside its former
// sister (its subtree rooted as it was).
void collapsed_swapped_tree(short* into, int clip, int sister)
{
    const short* tree = sch_curtree;
    memcpy(into, tree, static_cast<size_t>(hinod) * sizeof(short));
    int a = parent_of(tree, clip);
    into[a] = static_cast<short>(parent_of(tree, sister));
    into[sister] = static_cast<short>(a);
    nodreset(into, nodsuprt);
}

// The landmark support marks of the exact score of record rec: those of its
// index in the batch, or, while the best record's data stand in the first
// (best_index not negative), of the record whose data it holds.
int landmark_marks_of(const good_dest_rec* rec, const good_dest_rec* first, int best_index)
{
    int index = static_cast<int>(rec - gooddest);
    if (best_index >= 0) index = rec == first ? best_index : index == best_index ? 0 : index;
    return 1 + index;
}

// Copies the tree with the move applied into slot, collapses it (with the
// landmark support marks of slot marks), renumbers and hashes it; returns
// the hash.
int collapsed_copy(short* into, int marks)
{
    keep_setting<int> landmark_marks(landtree_to_set, marks);
    memcpy(into, sch_curtree, static_cast<size_t>(hinod) * sizeof(short));
    schcollapser(into, tmpsuprt);
    return nodreset(into, tmpsuprt);
}

bool duplicate_in_chain(int bucket, const short* tree, double score, double slack, bool exact_score)
{
    for (treechk_rec* r = treechklist[bucket].next; r; r = r->next) {
        if (exact_score ? !score_same(r->score, score, slack) : !score_within(r->score, score, slack)) continue;
        if (equal_trees(r->tree, tree)) return true;
    }
    return false;
}

void set_tolerance_after_full_buffer(const good_dest_rec& rec, unsigned char zolf)
{
    if (!swapcollapse) {
        swap_tolerance = zolf ? 0.001 : actlandnc ? 1.0 : num_cont ? 0.0 : -1.0;
    } else if (suboptimal > 0) {
        lower_suboptimal_limit(rec.score);
        double t = suboptimal_limit - rec.score;
        swap_tolerance = (t > 0 ? t : 0) + (zolf || actlandnc ? 0.001 : 0);
    } else swap_tolerance = zolf ? 0.001 : actlandnc ? 1.0 : 0.0;
}

}  // namespace

int check_good_moves_multiple_trees(good_dest_rec* end, good_dest_rec* best, int clip, int reroot, int sister)
{
    short* tree = sch_curtree;
    bool crossing = false;
    if (sch_tbring && clip > ntax && parent_of(tree, reroot) != clip && collapse_level != collapse_none && quick_collapse)
        for (int v = parent_of(tree, reroot); v != clip; v = parent_of(tree, v))
            if (nodsuprt[v] == 1) crossing = true;
    bool rerooted_moves = sch_tbring && clip > ntax && parent_of(tree, reroot) != clip;
    checker_frame frame(clip, reroot);
    double best_score = 0;
    good_dest_rec* first = gooddest;
    int best_index = -1;
    if (best) {
        best_index = static_cast<int>(best - gooddest);
        std::swap(best->score, first->score);
        std::swap(best->dest, first->dest);
        best_score = first->score;
        crossing = true;
    }
    double slack = score_slack(frame.saved_zolf != 0);
    // Quick collapsing: a move that may give the tree being swapped again is
    // compared with that tree alone, not with the trees of its hash chain, and
    // passed over when equal. Whether it is equal only the collapsed result
    // tells: the moves inside a collapsed region can change the state sets
    // and so which branches are kept elsewhere in the tree.
    bool quick = !crossing && quick_collapse && collapse_level != collapse_none && parent_of(tree, clip) != clip;
    std::optional<low_mark> scratch;  // gives the swapped tree's room back
    short* swapped = nullptr;
    int result = 0;
    for (good_dest_rec* rec = first; rec < end && trees_in_mem < maxtrees; ++rec) {
        int dest = rec->dest;
        bool is_best = best && rec == first;
        if (dest < 0) continue;
        if (best && !score_within(rec->score, best_score + suboptimal, slack)) continue;
        // A move beside the former sister without rerooting gives a tree that
        // another clip finds (a clip of the sister or of its sister, whose
        // move lies two branches away); with a rerooting, or when moves are
        // limited to one branch, it is a tree of its own.
        if (!is_best && !rerooted_moves && tbr_distlim != 1 && parent_of(tree, dest) == parent_of(tree, sister)) continue;
        bool repeat = quick && !is_best && inside_collapsed_region(clip, sister, dest);
        if (relative_suboptimal > 0) {
            take_landmark_updn(*rec);
            if (relative_fit_difference(reroot, dest) > relative_suboptimal) continue;
        }
        // the tree being swapped is taken before its clipped subtree is rerooted
        if (!swapped && (repeat || (quick && rerooted_moves && !frame.prepared))) {
            scratch.emplace();
            swapped = lo_alloc<short>(static_cast<uint32_t>(hinod));
            collapsed_swapped_tree(swapped, clip, sister);
        }
        frame.prepare();
        apply_move(clip, dest);
        frame.last_dest = dest;
        short* slot = mem_tree[trees_in_mem];
        int bucket = collapsed_copy(slot, landmark_marks_of(rec, first, best_index));
        repeat = repeat && equal_trees(slot, swapped);
        bool dup = repeat || (!store_without_dupcheck && duplicate_in_chain(bucket, slot, rec->score, slack, false));
        if (!dup) {
            treechk[trees_in_mem].score = rec->score;
            link_tree_record(trees_in_mem, bucket);
            ++trees_in_mem;
        }
        undo_move(clip, dest, !repeat);
        if (!suboptimal && is_best && dup) result = 1;
        if (trees_in_mem >= maxtrees) {
            // implied weighting is off only for the scores of this call: the
            // swapper's bound goes on comparing fits, so a full buffer leaves it
            // at 0.001 (equal or better fits), never at -1 (better by a unit)
            set_tolerance_after_full_buffer(*rec, frame.saved_zolf);
            break;
        }
    }
    if (best) {
        std::swap(best->score, first->score);
        std::swap(best->dest, first->dest);
    }
    return result;
}

int replace_in_mem_tree(good_dest_rec* record, int clip, int reroot)
{
    int dest = record->dest;
    checker_frame frame(clip, reroot);
    double slack = score_slack(frame.saved_zolf != 0);
    frame.prepare();
    apply_move(clip, dest);
    frame.last_dest = dest;
    int bucket = collapsed_copy(bufprvtree, landmark_marks_of(record, gooddest, -1));
    bool dup = !store_without_dupcheck && duplicate_in_chain(bucket, bufprvtree, record->score, slack, true);
    if (!dup && now_being_swapped >= 0) {
        treechk_rec& mine = treechk[now_being_swapped];
        unlink_tree_record(now_being_swapped);
        memcpy(mem_tree[now_being_swapped], bufprvtree, static_cast<size_t>(hinod) * sizeof(short));
        mine.score = record->score;
        link_tree_record(now_being_swapped, bucket);
    }
    undo_move(clip, dest);
    return dup ? 1 : 0;
}

// The trees from first on that lie over the suboptimal limit go; the others
// move down, in order.
static void drop_trees_over_limit(int first)
{
    for (int k = first; k < trees_in_mem; ++k)
        if (treechk[k].score > suboptimal_limit && k != now_being_swapped) treechk[k].bucket = 255;
    int kept = first, newcurrent = current_treenum, newswapped = -1;
    for (int k = first; k < trees_in_mem; ++k) {
        if (treechk[k].bucket == 255) continue;
        if (k == current_treenum) newcurrent = kept;
        if (k == now_being_swapped) newswapped = kept;
        if (kept != k) {
            memcpy(mem_tree[kept], mem_tree[k], static_cast<size_t>(hinod) * sizeof(short));
            treechk[kept].score = treechk[k].score;
            treechk[kept].bucket = treechk[k].bucket;
        }
        ++kept;
    }
    if (now_being_swapped >= first) now_being_swapped = newswapped;
    current_treenum = newcurrent;
    trees_in_mem = kept;
    rebuild_hash_chains();
}

void reorganize_treechklist(int first, double best)
{
    if (suboptimal) {
        lower_suboptimal_limit(best);
        drop_trees_over_limit(first);
        return;
    }
    trees_in_mem = current_treenum = first;
    rebuild_hash_chains();
}

void drop_trees_over_best(int first, double best)
{
    suboptimal_limit = best + suboptimal + score_slack();
    drop_trees_over_limit(first);
}

void drop_swapped_tree()
{
    const int k = now_being_swapped;
    if (k < 0 || k >= trees_in_mem) return;
    for (int i = k; i + 1 < trees_in_mem; ++i) {
        memcpy(mem_tree[i], mem_tree[i + 1], static_cast<size_t>(hinod) * sizeof(short));
        treechk[i].score = treechk[i + 1].score;
        treechk[i].bucket = treechk[i + 1].bucket;
    }
    --trees_in_mem;
    if (current_treenum > k) --current_treenum;
    now_being_swapped = k - 1;
    rebuild_hash_chains();
}

// --- swap-based collapsing and Bremer supports --------------------------------------------------

namespace {

// Charges node v: its branch is destroyed by a move of score d above the reference.
void charge(int v, bool bremer, double d, double r)
{
    swapcollapse_suprt[v] = 0;
    if (!bremer) return;
    double& B = global_bremer_value[v];
    double& R = global_RFD_value[v];
    if (have_asymmetric && !track_asym_indcosts) {
        if (d == 0) r = 0;
        else if (r < 0 && d > 0) r = 0.001;
        else if (r > 0 && d < 0) r = 0;
    }
    if (d < B) {
        if (ignorelong) R = 4294967295.0;
        B = d;
    }
    if (r < R && (ignorelong != 1 || d == B)) R = r;
}

// The exclusion counts when some taxon is excluded, else none: a list that
// excludes nothing must charge exactly what no list charges (with all counts
// 0 the rule for rerooting paths would leave their groups standing).
const signed char* exclusions_in_force()
{
    const signed char* ex = swapcollapse_exlist;
    if (!ex) return nullptr;
    for (int t = 0; t < ntax; ++t)
        if (ex[t]) return ex;
    return nullptr;
}

int support_checker(good_dest_rec* end, int clip, int reroot, int sister, bool bremer)
{
    short* tree = sch_curtree;
    join_subtree(tree, clip, parent_of(tree, clip) == clip ? 0 : sister);
    sch_applying_move = 1;
    const signed char* ex = exclusions_in_force();
    bool rerooted = sch_tbring && clip > ntax && parent_of(tree, reroot) != clip;
    for (good_dest_rec* rec = gooddest; rec < end; ++rec) {
        int dest = rec->dest;
        if (dest < 0) continue;
        double r = 0;
        bool test = relative_suboptimal != 0 && !(doautowt && !bremer);
        if (test || (bremer && relative_suboptimal > 0)) {
            take_landmark_updn(*rec);
            r = relative_fit_difference(reroot, dest);
        }
        if (test && r > relative_suboptimal) continue;
        double d = rec->score - bremer_compval;
        bool charged = false;
        if (rerooted) {
            int top = clip;
            if (ex)
                for (int v = parent_of(tree, reroot); v != clip; v = parent_of(tree, v))
                    if (!ex[v]) top = v;
            for (int v = parent_of(tree, reroot); v != clip && v != top; v = parent_of(tree, v)) {
                charge(v, bremer, d, r);
                charged = true;
            }
        }
        if (dest != sister) {
            int m = meeting_node(tree, clip, dest);
            // A destination above the clipped node is the meeting node itself:
            // its group keeps every taxon, and the destination side has no
            // nodes to charge (its parent lies above the meeting node).
            bool dest_side = dest != m;
            if (!ex || !ex[m]) {
                if (dest_side)
                    for (int v = parent_of(tree, dest); v != m; v = parent_of(tree, v)) charge(v, bremer, d, r);
                for (int v = parent_of(tree, clip); v != m; v = parent_of(tree, v)) charge(v, bremer, d, r);
                charged = true;
            } else if (m == parent_of(tree, clip)) {
                int v = dest_side ? parent_of(tree, dest) : m;
                while (v != m && ex[v]) v = parent_of(tree, v);
                for (; v != m; v = parent_of(tree, v)) charge(v, bremer, d, r);
                charged = true;
            } else {
                int highest = -1;
                for (int v = parent_of(tree, clip); v != m; v = parent_of(tree, v))
                    if (!ex[v]) highest = v;
                for (int v = parent_of(tree, clip); v != m && v != highest; v = parent_of(tree, v)) charge(v, bremer, d, r);
                charged = true;
            }
        }
        if (charged && (dest != sister || rerooted)) ++acceprearrangs;
    }
    clip_subtree(tree, clip);
    sch_applying_move = 0;
    return 0;
}

}  // namespace

int check_good_moves_for_collapsing(good_dest_rec* end, good_dest_rec*, int clip, int reroot, int sister)
{
    return support_checker(end, clip, reroot, sister, false);
}

int check_good_moves_for_bremer(good_dest_rec* end, good_dest_rec*, int clip, int reroot, int sister)
{
    return support_checker(end, clip, reroot, sister, true);
}

void reset_move_checker() { move_checker = check_good_moves_multiple_trees; }

void set_swap_collapse_checker(double score)
{
    set_exlist_for_htus();
    if (store_swaps_for_bremer) {
        move_checker = check_good_moves_for_bremer;
        store_swaps_for_bremer = 0;
        bremer_compval = score;
    } else if (mark_the_floaters) {
        move_checker = check_good_moves_for_floaters;
        mark_the_floaters = 0;
    } else move_checker = check_good_moves_for_collapsing;
}
