// The command "tfuse": fusing of the trees in memory (or of a chosen set of
// them) with the engine of fuse.cpp, the settings of fusing and hybridization
// and their text, and the user fuse "tfuse / S K T" that grafts one clade of a
// tree into the same group of another as a new tree. Hybridization itself is
// in hybrid.cpp.
#include "search/strategy/tfuse.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/fuse.h"
#include "search/strategy/hybrid.h"
#include "search/strategy/options.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The order must match fuse_words entry for entry: set_fuse_options finds a word's position in
// that table and passes it to apply_fuse_option as one of these values.
enum fuse_option {
    FUSE_EQUALS, FUSE_PICKTYPE, FUSE_REPLACE, FUSE_CLOG, FUSE_AUTOSTOP, FUSE_HYBRIDIZE, FUSE_BESTSTART, FUSE_CHOOSE,
    FUSE_REPEAT, FUSE_SWAP, FUSE_MINFORK, FUSE_XROOT, FUSE_ROUNDS, FUSE_KEEPALL, NUM_FUSE_OPTIONS
};

// Searched from the front, and the first entry brevcomp accepts wins, so the order also settles
// which option a typed word gets if it fits more than one.
const char* const fuse_words[NUM_FUSE_OPTIONS] = {"equals", "picktype", "replace", "clog",   "autostop",
                                                  "hybridize", "beststart", "choose", "repeat", "swap",
                                                  "minfork", "xroot", "rounds", "keepall"};

// The '*' R and '/' S that may follow "hybridize".
void hybridization_rounds()
{
    // The '/' is looked for only after a '*' part: "hybridize 500*3/20" gives 500 hybridizations,
    // 3 rounds and 20 trees carried over. A negative result from gtnu keeps the earlier setting.
    // Zero is an error for R but is stored for S, where show_fuse_options reports it as using as
    // many trees as were input.
    if (peep() != '*') return;
    gtnb();
    int R = gtnu();
    if (!R) errmsg("Number of rounds for tree-hybridization must be 1 or more");
    if (R > 0) hyb_outrounds = R;
    if (peep() != '/') return;
    gtnb();
    int S = gtnu();
    if (S >= 0) hyb_samplesize = S;
}

// Stores one option and reads the number that belongs to it, if it takes one, from the command
// input. The caller has already removed a leading "no" and passes it as on = false; typed is the
// word as entered, for error messages.
void apply_fuse_option(int option, bool on, const std::string& typed)
{
    int flag = on ? 1 : 0;
    switch (option) {
    case FUSE_EQUALS: fusetakequals = flag; break;
    case FUSE_PICKTYPE:
        if (on) {
            // A negative value keeps the old limit, so "picktype" can be switched on again without
            // giving F. The limit is used by pick_hybridization.
            double F = gtdouble();
            if (F > 100) errmsg("Give proportion of exchanges (0-100)");
            if (F >= 0) autoselect_limit = F;
        }
        fusepicktype = static_cast<unsigned char>(flag);
        break;
    case FUSE_REPLACE: hyb_replacetrees = flag; break;
    case FUSE_CLOG:
        // Zero is the off value: show_fuse_options then leaves out the line about cutting back the
        // tree set.
        if (!on) hybrid_prevent_clog = 0;
        else {
            int N = gtnu();
            if (N < 0) errmsg("Give increase of tree set to consider as a clog");
            hybrid_prevent_clog = N;
        }
        break;
    case FUSE_AUTOSTOP:
        // Zero also matters to hybridize_trees_in_memory: without an autostop, a tree buffer that
        // may be too small is an error and not just a warning.
        if (!on) hyb_autostop = 0;
        else {
            int N = gtnu();
            if (N >= 0) hyb_autostop = N;
        }
        break;
    case FUSE_HYBRIDIZE:
        if (on) {
            int N = gtnu();
            if (!N) errmsg("Give number of hybridizations to do (1 or more)");
            if (N > 0) hyb_numinrounds = N;
        }
        // The flag is stored after the number has been accepted, and the round counts are read
        // last because they follow N in the input.
        fuse_hybridize = flag;
        hybridization_rounds();
        break;
    case FUSE_BESTSTART: fusebeststart = flag; break;
    case FUSE_CHOOSE: choose_bestonly = flag; break;
    case FUSE_REPEAT: fuserepeat = flag; break;
    case FUSE_SWAP: fuseswapit = flag; break;
    case FUSE_MINFORK: {
        // A least fork has no off state, so "nominfork" is refused; "norounds" is refused below in
        // the same way.
        if (!on) myerr("Wrong option for tree fusing: %s", typed.c_str());
        int N = gtnu();
        if (N < 2) errmsg("Minimum fork must be 2 or more");
        fuseminfork = N;
        break;
    }
    case FUSE_XROOT: {
        int N = gtnu();
        if (N < 0) errmsg("Indicate number of rerootings");
        fusereroots = N;
        break;
    }
    case FUSE_ROUNDS: {
        if (!on) myerr("Wrong option for tree fusing: %s", typed.c_str());
        int N = gtnu();
        if (N < 1) errmsg("Give number of fusing rounds to do");
        // past it the rounds and the trees in memory no longer add up to a whole number
        if (N > 1000000000) errmsg("Can't do more than 1000000000 fusing rounds");
        fuserounds = N;
        break;
    }
    case FUSE_KEEPALL: fusekeepall = flag; break;
    default: break;
    }
}

// The node of tree B with exactly the taxa below node N of tree A (data
// numbering); N itself for a terminal; 0 when B lacks the group.
int tree_displays_group(const short* A, int N, const short* B)
{
    // Terminals have the same number in both trees, so no search is needed.
    if (N < nt) return N;
    char* mark = losegis();
    short* sa = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* sb = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    nodsizes(A, sa);
    nodsizes(B, sb);
    // Climbs from taxon t through its ancestors. The loop ends on reaching the root nt without
    // comparing it, so the return value covers the case where node is the root, which has every
    // taxon below it.
    auto below = [](const short* tree, int t, int node) {
        for (int v = t; v != nt; v = tree[v])
            if (v == node) return true;
        return node == nt;
    };
    int found = 0;
    // One taxon of the group is enough to find the candidate: found becomes a node or -1 at the
    // first member, and either value ends the loop.
    for (int t = 0; t < nt && !found; ++t) {
        if (!A[t] || !below(A, t, N)) continue;
        // Climb in B until the clade is at least as large as the group. With a group of 4, sizes
        // 1, 3, 4 on the way up give a candidate, while 1, 3, 5 show that B lacks the group.
        int v = B[t];
        while (v != nt && sb[v] < sa[N]) v = B[v];
        found = sb[v] == sa[N] ? v : -1;
    }
    // Equal size does not prove equal content, so membership is compared taxon by taxon; one
    // difference rejects the candidate.
    if (found > 0)
        for (int t = 0; t < nt; ++t)
            if (A[t] && B[t] && below(A, t, N) != below(B, t, found)) found = -1;
    loset(mark);
    return found > 0 ? found : 0;
}

// Reads S, K and T, checks them, and builds the result in the slot just past the last tree,
// leaving S and T as they are. Both trees must be complete and dichotomous, because the group
// search and the graft rely on each taxon having an ancestor.
void do_user_fuse()
{
    fullerr();
    int S = gtnu();
    isatree(S);
    chkpolycomplete(S);
    int K = gtnu();
    isanod(K, S);
    if (K < nt) errmsg("Only internal nodes can be switched");
    int T = gtnu();
    isatree(T);
    chkpolycomplete(T);
    if (S == T) myerr("Cannot fuse tree %i with itself", S);
    wipetag(&schtag);
    // These globals are switched to the data numbering for the graft and must be put back
    // afterwards, since the rest of the program goes on using them.
    int saved_ntax = ntax, saved_hinod = hinod;
    short* saved_sizes = tnodsize;
    const short* source = mem_tree[S];
    // The node found in T serves only as proof that the group exists there; the graft itself is
    // given K and a taxon of the clade.
    int node = tree_displays_group(source, K, mem_tree[T]);
    if (!node) myerr("Node %i of tree %i does not exist in tree %i", K, S, T);
    short* fused = mem_tree[trees_in_mem];
    // The root's group is the whole tree, so the result is simply a copy of S.
    if (K == nt) memcpy(fused, source, static_cast<size_t>(nodz) * sizeof(short));
    else {
        char* mark = losegis();
        ntax = nt;
        hinod = nodz;
        short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        nodsizes(source, sizes);
        // Must come before the descent below, which follows lef down from K to a terminal that
        // stands for the clade.
        mksis(source);
        int rep = K;
        while (rep >= nt) rep = lef[rep];
        tnodsize = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        for (int t = 0; t < nt; ++t) tnodsize[t] = 1;
        // The new tree starts as a copy of T, and cladzert then puts the source's arrangement of
        // the clade into it.
        memcpy(fused, mem_tree[T], static_cast<size_t>(nodz) * sizeof(short));
        cladzert(K, source, fused, sizes, rep);
        // Restored before loset, because tnodsize points into the memory that loset gives back.
        ntax = saved_ntax;
        hinod = saved_hinod;
        tnodsize = saved_sizes;
        loset(mark);
    }
    reset_nodz(fused, nullptr);
    myp("Fused node %i of tree %i into tree %i (saved as tree %i)", K, S, T, trees_in_mem);
    newln();
    trinc("User-fuse", 0);
}

// Chooses hybridization by the fuse-proportion score (with "picktype") or by the setting.
bool pick_hybridization(short* const* list, int n)
{
    // Without "picktype" the setting decides and no score is computed.
    if (!fusepicktype) return fuse_hybridize != 0;
    double F = fuse_proportion(list, n);
    // A score equal to the limit picks fusing: with a limit of 1.5, 1.499 hybridizes and 1.5
    // fuses, as show_fuse_options states.
    bool hybrid = F < autoselect_limit;
    joinem(hybrid ? "NOTE: picking hybridization algorithm" : "NOTE: Picking tree-fusing algorithm");
    myp(" (score %.3f)\n", F);
    return hybrid;
}

// The status line of a fusing or hybridization of the trees in memory.
void open_status()
{
    current_replication = -1;
    overall_bestscore = -1;
    current_treenum = 0;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    // The report is made while overall_bestscore is still -1; NO_SCORE is put in afterwards, so
    // that the run starts with no best score.
    report_search_status(0, -1);
    overall_bestscore = NO_SCORE;
}

// Under self-weighting, where a stop cuts a scoring, the scores of the trees
// of a list (NO_SCORE unknown) come from the records of their slots, and go
// back to them: a list entry is a slot of memory.
double* list_scores(short* const* list, int n)
{
    // Null tells the callers' engines and keep_list_scores that no scores are kept.
    if (!self_weighted()) return nullptr;
    double* scores = lo_alloc<double>(static_cast<uint32_t>(n + 1));
    for (int i = 0; i < n; ++i) {
        scores[i] = NO_SCORE;
        // Slots are matched by pointer, since a list made from a scope does not follow the slot
        // numbers. The search covers all realmaxtrees slots, so free slots at the end of the list
        // are found too.
        for (int k = 0; k < realmaxtrees; ++k)
            if (mem_tree[k] == list[i]) scores[i] = treechk[k].score;
    }
    return scores;
}

// The counterpart of list_scores, called after the run with the new count so that added trees are
// recorded as well. Matching by pointer makes it independent of the order of the list.
void keep_list_scores(short* const* list, int n, const double* scores)
{
    if (!scores) return;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < realmaxtrees; ++k)
            if (mem_tree[k] == list[i]) treechk[k].score = scores[i];
}

// Called last by both algorithms, once trees_in_mem has its final value, which is printed here.
void report_run(double best)
{
    show_numrearrangs();
    isaconstsch();
    myp("%i trees retained, best score %s.", trees_in_mem, treescoretxt(best));
    newln();
    doing_a_search = 1;
}

// The list holds n trees and must have room for fuserounds more entries, which are filled here
// with free slots for the trees the rounds produce. With 8 of 20 trees chosen and a final count of
// 11, slots 20 to 22 become trees and trees_in_mem becomes 23.
void fuse_trees_in_memory(short** list, int n)
{
    int first_new = trees_in_mem;
    // Room is required for one new tree per round: 20 trees and 5 rounds need max.trees of at
    // least 25.
    if (maxtrees < trees_in_mem + fuserounds)
        myerr("%i fusing rounds with %i trees in memory require max.trees %i or more", fuserounds, trees_in_mem,
              trees_in_mem + fuserounds);
    for (int r = 0; r < fuserounds; ++r) list[n + r] = mem_tree[trees_in_mem + r];
    curalg = alg_fuse;
    open_status();
    if (fusekeepall) mark_source_trees = 1;
    int count = n;
    double* scores = list_scores(list, n + fuserounds);
    double best;
    try {
        best = dofuse(&count, list, fuserounds, 0, scores);
    } catch (...) {
        // The mark is a global, so a stopped run must not leave it set for a later fusing.
        mark_source_trees = 0;
        throw;
    }
    // Done before any cleaning below, while the list still describes the trees the run worked on.
    keep_list_scores(list, count, scores);
    // A value of 2 means that some sources were marked. The group used is the next automatic one,
    // wrapping to 0 past the last, and the counter is moved on so that the next group made does
    // not take it over.
    if (mark_source_trees == 2 && !fuse_hybridize && treegroup_available()) {
        int g = nextautotreegroup < num_treegroups ? nextautotreegroup : 0;
        snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, "%s", "source_trees");
        nextautotreegroup = g + 1 >= num_treegroups ? 0 : g + 1;
    }
    mark_source_trees = 0;
    // The slots may carry group membership from trees they held earlier, so it is cleared before
    // they count as trees.
    for (int k = first_new; k < first_new + count - n; ++k) clear_tree_groups(k);
    trees_in_mem += count - n;
    search_report_scope reporting;
    close_search_status();
    // the best of the trees kept: those fusing left as they were were not
    // scored by this command
    if (!fusekeepall) {
        best = clean_mem_trees("resulting");
        // After cleaning, the old boundary between source and new trees no longer holds, so all
        // remaining trees go into the group.
        first_new = 0;
    } else best = rescore_kept_trees(best);
    put_in_autotreegroups(first_new, trees_in_mem, "tree_fusing");
    myp("%i rounds of fusing completed.", fusesdone);
    newln();
    report_run(best);
}

// Hybridization of the n trees of the list, the free slots of the buffer
// following them in the list.
void hybridize_trees_in_memory(short** list, int n)
{
    if (maxtrees - trees_in_mem <= 1)
        myerr("Can't run hybridization on %i trees with max.trees=%i.\nIncrease max. trees and retry...", trees_in_mem,
              maxtrees);
    // counted wide: the numbers of hybridizations and rounds asked for may be
    // as large as a number can be typed
    int64_t need = trees_in_mem + 2 * static_cast<int64_t>(hyb_numinrounds);
    // Later rounds may carry more trees than were input. With 20 trees all chosen, 1000
    // hybridizations, 1 round and a sample of 50, need is 20 + 2000 + 30 = 2050.
    if (hyb_samplesize > n) need += static_cast<int64_t>(hyb_outrounds) * (hyb_samplesize - n);
    // The narrowing to int is made only when need is below maxtrees, so it cannot overflow.
    int capacity = need < maxtrees ? static_cast<int>(need) + 1 : maxtrees;
    // With an autostop the run may end before the buffer fills, so it goes ahead with a warning
    // and the whole buffer as its limit.
    if (need >= maxtrees) {
        if (!hyb_autostop)
            myerr("%i rounds of %i hybridizations with %i trees in memory requires max.trees %lli or more", hyb_outrounds,
                  hyb_numinrounds, trees_in_mem, static_cast<long long>(need + 1));
        snprintf(aprinbuf, sizeof aprinbuf, "%i rounds of %i hybridizations with %i trees (max. %i) may overflow tree-buffer",
                 hyb_outrounds, hyb_numinrounds, trees_in_mem, maxtrees);
        warnem(aprinbuf);
        capacity = maxtrees;
    }
    short** full = lo_alloc<short*>(static_cast<uint32_t>(capacity + n));
    for (int i = 0; i < n; ++i) full[i] = list[i];
    int assigned = 0;
    // Trees in memory that were not chosen are left out, so fewer slots than planned may be found.
    // With 8 of 20 trees chosen and max.trees 100, a capacity of 100 drops to 8 + 80 = 88, and the
    // working memory is sized from that figure.
    for (int k = trees_in_mem; k < maxtrees && n + assigned < capacity; ++k) full[n + assigned++] = mem_tree[k];
    capacity = n + assigned;
    curalg = alg_hybrid;
    open_status();
    assign_memory_for_hybrid(capacity, ntax, hinod);
    int count = n;
    double* scores = list_scores(full, capacity);
    double best = hybridize_tree_set(&count, full, hyb_numinrounds, capacity, fuseswapit, -1, scores);
    keep_list_scores(full, count, scores);
    int first_new = trees_in_mem;
    // The count need not grow, since hybrids can replace their sources; trees_in_mem is never
    // lowered here.
    if (count > n) trees_in_mem += count - n;
    for (int k = first_new; k < trees_in_mem; ++k) clear_tree_groups(k);
    search_report_scope reporting;
    close_search_status();
    if (autotreegroups && !jaking && treegroup_available()) {
        // The group number is taken before put_in_autotreegroups runs, because it is needed again
        // below to remove trees from that same group.
        int g = nextautotreegroup < num_treegroups ? nextautotreegroup : 0;
        put_in_autotreegroups(0, trees_in_mem, "hybrid");
        for (int k = 0; k < trees_in_mem; ++k) {
            bool listed = false;
            for (int i = 0; i < count && !listed; ++i) listed = full[i] == mem_tree[k];
            // All trees were put in the group; those outside the final list are taken out again.
            // Membership is a bit set in 32-bit words: group 37 is bit 5 of word 1.
            if (!listed) treegroup_of(k)[g / 32] &= ~(1u << (g % 32));
        }
    }
    myp("%i rounds of hybridization completed.", fusesdone);
    newln();
    report_run(rescore_kept_trees(best));
}

}  // namespace

// Stops with an error unless tree N has every taxon and is fully dichotomous. An ancestor of 0
// marks an absent taxon; the root's own entry, tree[nt], equals nodz when no node is lost to a
// polytomy.
void chkpolycomplete(int N)
{
    const short* tree = mem_tree[N];
    for (int t = 0; t < nt; ++t)
        if (!tree[t]) myerr("Tree %i is not complete (taxon %i missing)", N, t);
    if (tree[nt] != nodz) myerr("Tree %i has polytomies -- trees to fuse must be dichotomous", N);
}

// Reads the option words after ':' or '=' and returns how many there were. Zero, as when the
// settings are only shown, tells tfusecom not to start a run.
int set_fuse_options()
{
    search_options_guard refused;
    gtnb();
    if (peep() == ';') {
        gtnb();
        show_fuse_options();
        return 0;
    }
    int words = 0;
    while (isalpha(peep())) {
        rdcmd();
        std::string typed = cmdname;
        // "norepeat" becomes "repeat" switched off; the length test keeps a bare "no" from leaving
        // an empty word.
        bool off = typed.size() > 2 && typed.compare(0, 2, "no") == 0;
        std::string word = off ? typed.substr(2) : typed;
        int option = 0;
        while (option < NUM_FUSE_OPTIONS && brevcomp(word.c_str(), fuse_words[option])) ++option;
        if (option == NUM_FUSE_OPTIONS) schargerr("tree-fusing", typed.c_str());
        apply_fuse_option(option, !off, typed);
        ++words;
    }
    return words;
}

void show_fuse_options()
{
    joinem("\nTree-fusing settings:\n     * ", fusetakequals ? "A" : "Not a", "ccepting exchanges of equal score\n     * ");
    myp("Using %i rounds of fusing\n     * ", fuserounds);
    joinem(fusebeststart ? "S" : "Not s", "tarting from best tree");
    joinem(fusekeepall ? "\n     * Keeping all the trees" : "\n     * Keeping only the best trees found");
    joinem(choose_bestonly ? "\n     * Choosing exchanges that improve current score"
                           : "\n     * Accepting all exchanges that improve initial score");
    joinem(" (", fuserepeat ? "" : "not ", "repeating)");
    if (fusereroots) myp("\n     * Attempting exchanges with %i random rootings", fusereroots);
    joinem(fuseswapit ? "\n     * S" : "\n     * Not s", "wapping trees with TBR after fusion");
    newln();
    myp("\nTree-hybridization settings:\n     * %i rounds of %i hybridizations each\n", hyb_outrounds,
        hyb_numinrounds);
    // Shown only when it can take effect: a stop after 3 rounds means something with 5 rounds but
    // not with 1.
    if (hyb_autostop && hyb_autostop < hyb_outrounds)
        myp("       (stopping after %i rounds without improvement)\n", hyb_autostop);
    if (hyb_outrounds >= 2) {
        if (hyb_samplesize > 0) myp("     * Each round uses the best %i trees from previous\n", hyb_samplesize);
        else joinem("     * Each round uses as many trees as input to previous\n");
    }
    joinem(hyb_replacetrees ? "     * Replacing original tree(s) if hybrids are better\n"
                            : "     * Retaining original tree(s) even if worse than hybrids\n");
    if (hybrid_prevent_clog)
        myp("     * If initial tree set increased to contain %i times more \n       trees than input, retain best "
            "1/%i trees\n",
            hybrid_prevent_clog, hybrid_prevent_clog);
    newln();
    if (fusepicktype) {
        joinem("Picking genetic algorithm based on score F\n");
        myp("   if F < %.3f: hybrid\n   if F >= %.3f: fusing\n", autoselect_limit, autoselect_limit);
    } else joinem("Genetic algorithm in effect: ", fuse_hybridize ? "tree-hybridization\n" : "tree-fusing \n");
    newln();
}

// Handles "tfuse /" for a user fuse, an optional tree scope, then ':' to set options, '=' to set
// them and run, or ';' to run with the current ones.
void tfusecom()
{
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    int c = peep();
    // Settings can be given with no trees in memory; every other form needs some.
    if (c != ':') notreeerror();
    if (c == '/') {
        gtnb();
        do_user_fuse();
        return;
    }
    if (isdigit(c) || c == '.' || c == ';' || c == '{') {
        read_scope(flags, 0, trees_in_mem, "tree", nullptr);
        c = peep();
    }
    if (c == ':' || c == '=') {
        int words = set_fuse_options();
        // "tfuse = rounds 3;" goes on to the run, while "tfuse: rounds 3;" ends here.
        if (!words || c == ':') {
            notime();
            return;
        }
    } else if (c != ';') myerr("Wrong argument for tree fusing: %c", c);
    if (dozolf && disable_tfusing) errmsg("Sorry, not enough RAM allocated for tree-fusing under implied weights");
    int n = 0;
    for (int k = 0; k < trees_in_mem; ++k)
        if (flags[k] > 0) ++n;
    // No tree marked, as when no scope was given, means all trees.
    bool all = !n;
    if (all) n = trees_in_mem;
    search_begins();
    // the scores of the trees in memory are unknown until the run takes them
    if (self_weighted()) forget_tree_scores(0, trees_in_mem);
    if (n <= 1) {
        joinem("Fusing a tree with itself produces nothing!");
        newln();
        return;
    }
    // The extra fuserounds entries are for the slots that fuse_trees_in_memory appends;
    // hybridization copies the list into a larger one of its own.
    short** list = lo_alloc<short*>(static_cast<uint32_t>(n + fuserounds + 1));
    for (int k = 0, i = 0; k < trees_in_mem; ++k)
        if (all || flags[k] > 0) list[i++] = mem_tree[k];
    if (pick_hybridization(list, n)) hybridize_trees_in_memory(list, n);
    else fuse_trees_in_memory(list, n);
}
