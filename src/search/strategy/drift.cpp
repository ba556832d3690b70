// Tree drifting: on one tree, cycles of a perturbation phase that takes worse
// rearrangements with a probability falling with how much worse they are, and
// a search phase of TBR, keeping the trees as good as the best; the command
// "drift" and its settings. The limits of suboptimal moves are changed only
// for each perturbation phase and put back on every way out.
#include "search/strategy/drift.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/fuse.h"
#include "search/strategy/options.h"
#include "search/strategy/perturb.h"
#include "search/strategy/ratchet.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cctype>
#include <string>

namespace {

// The values index dft_words and select the case in apply_dft_option, so a new option needs its
// place here, the word at the same position there, and a case. NUM_DFT_OPTIONS must stay last,
// because it sizes the table.
enum dft_option {
    DFT_GIVEUP, DFT_XFACTOR, DFT_NOFUSEFREQ, DFT_FUSEFREQ, DFT_NODUMPFUSE, DFT_DUMPFUSE, DFT_PERT, DFT_NOPERT,
    DFT_FITDIFF, DFT_RFITDIFF, DFT_FLAT, DFT_FLATNUMSUBS, DFT_RFLAT, DFT_NOGIVEUP, DFT_EQUALS, DFT_NOEQUALS,
    DFT_ITERATIONS, DFT_FINDSCORE, DFT_NOFINDSCORE, DFT_NUMSUBS, DFT_NOAUTOCONST, DFT_AUTOCONST, NUM_DFT_OPTIONS
};

const char* const dft_words[NUM_DFT_OPTIONS] = {
    "giveup",  "xfactor",  "nofusefreq", "fusefreq",  "nodumpfuse",  "dumpfuse", "pert",        "nopert",
    "fitdiff", "rfitdiff", "flat",       "flatnumsubs", "rflat",     "nogiveup", "equals",      "noequals",
    "iterations", "findscore", "nofindscore", "numsubs", "noautoconst", "autoconst"};

// Takes two integers, the number asked for and then the maximum; shared by "numsubs" and
// "flatnumsubs", which have the same limit of 1000000.
const char* const too_many_subs = "Can't do %i drift substitutions (max=%i)";

// Writes straight into the global settings. Most "no" words store 0, which the rest of the code
// tests as off, but "nopert" sets dft_skippert to 1 and "pert" clears it. "nofusefreq" leaves the
// number of fusing rounds as it was.
void apply_dft_option(int option)
{
    switch (option) {
    case DFT_GIVEUP: dftgiveupperc = read_percentage(); break;
    case DFT_XFACTOR: dftxfactor = read_positive_real("Give maximum factor", false); break;
    case DFT_NOFUSEFREQ: dftfusefreq = 0; break;
    case DFT_FUSEFREQ: read_fusefreq(&dftfusefreq, &dftfuserounds); break;
    case DFT_NODUMPFUSE: dftfusedump = 0; break;
    case DFT_DUMPFUSE: dftfusedump = 1; break;
    case DFT_PERT: dft_skippert = 0; break;
    case DFT_NOPERT: dft_skippert = 1; break;
    case DFT_FITDIFF: dftmaxabs = read_positive_real("Give maximum fit difference", false); break;
    case DFT_RFITDIFF: dftmaxrel = read_positive_real("Give maximum relative fit difference", false); break;
    case DFT_FLAT: dftnumflat = read_limited("Give number of \"flat\" iterations", 0, nullptr); break;
    case DFT_FLATNUMSUBS:
        dftflatshift = read_limited("Give number of drift substitutions", 1000000, too_many_subs);
        break;
    case DFT_RFLAT: dftrflat = read_positive_real("Give relative fit difference for \"flat\" iterations", true); break;
    case DFT_NOGIVEUP: dftgiveupperc = 0; break;
    case DFT_EQUALS: dfttakequals = 1; break;
    case DFT_NOEQUALS: dfttakequals = 0; break;
    case DFT_ITERATIONS:
        dftiters = read_limited("Give number of drift iterations", 100000, "Can't do %i drift cycles (max=%i)");
        break;
    case DFT_FINDSCORE: dftstop = read_positive_real("Give stopping score (0 = no stop)", true); break;
    case DFT_NOFINDSCORE: dftstop = 0; break;
    case DFT_NUMSUBS: dftshift = read_limited("Give number of drift substitutions", 1000000, too_many_subs); break;
    case DFT_NOAUTOCONST: dfthard = 0; break;
    case DFT_AUTOCONST: dfthard = read_limited("Give number of constrained drift cycles", 0, nullptr); break;
    default: break;
    }
}

// One drifting run on top of the shared cycle machinery. The saved members are read when the
// object is built, so it must exist before the seed, the suboptimal limits or dftshift are
// touched; otherwise restore() would put back changed values.
struct dft_run : cycle_run {
    int user_seed = ranseed;
    double saved_subopt = suboptimal, saved_relative = relative_suboptimal;
    int saved_shift = dftshift;
    // False when the search holds fewer taxa than realntax; then there are no flat cycles, curalg
    // stays as the caller set it, and dftree adapts dftshift to the size.
    bool whole = ntax == realntax;

    double iterate(int* count_out);
    // One cycle; false when drifting ends with it.
    bool cycle(int i);
    // Runs on both the normal and the exception path of dftree. It also drops constraints still in
    // force when a stop left a cycle between constrain_before and constrain_after.
    void restore()
    {
        suboptimal = saved_subopt;
        relative_suboptimal = saved_relative;
        dftshift = saved_shift;
        ranseed = user_seed;
        if (hard) reset_constraints();
    }
};

bool dft_run::cycle(int i)
{
    if (report) current_replication = i;
    seed_cycle(i);
    constrain_before(i);
    // Flat cycles come first: with dftnumflat 3, cycles 0, 1 and 2 use dftrflat and dftflatshift,
    // and cycle 3 is the first with the ordinary limits.
    bool flat = whole && i < dftnumflat;
    // With "equals" on, cycles 0, 2, 4 are unperturbed and 1, 3, 5 perturbed, unless actlandnc is
    // set, when they are all perturbed. "nopert" makes every cycle unperturbed.
    bool unperturbed = dft_skippert || (dfttakequals && i % 2 == 0 && !actlandnc);
    if (!unperturbed) {
        suboptimal = dftmaxabs;
        relative_suboptimal = flat ? dftrflat : dftmaxrel;
    }
    perttbrswap(tree, !unperturbed, flat ? dftflatshift : dftshift, dftgiveupperc);
    // The caller's limits must be back before the search phase and before the stop test, since the
    // storing test below also adds suboptimal to best.
    suboptimal = saved_subopt;
    relative_suboptimal = saved_relative;
    if (userstop) return false;
    constrain_after(i);
    double score = search_phase();
    // Tested only from the second cycle on. Without perturbation further cycles would wander in
    // the same island, so the run ends here, before this cycle's tree is noted or stored.
    if (i > 0 && single_tree_island && dft_skippert) {
        display_island_message = 1;
        return false;
    }
    bool stored = false;
    // scores_match accepts scores that differ only by rounding; the same test below keeps such a
    // tie from counting as a new best.
    if (score <= best || scores_match(score, best)) {
        note_score(score);
        // A negative first means that the caller wants a single tree: the best is kept in bestcopy
        // and nothing is stored by this function itself.
        if (first < 0) {
            best = score;
            treecopy(tree, bestcopy);
        } else if (score < best && !scores_match(score, best)) {
            // With fusing on, best moves at once, as the tree is offered to the buffer below
            // whatever its score. Without fusing, best moves only if store_new_best succeeds, and
            // stored prevents a second attempt to store the same tree.
            if (fusefreq) best = score;
            else {
                stored = true;
                if (store_new_best(tree, score)) best = score;
            }
        }
    }
    if (fusefreq) store_when_room(tree);
    else if (!stored && first >= 0 && score <= best + suboptimal) store_when_room(tree);
    // Flat cycles do not bring fusing nearer: with dftnumflat 3 and a fusing frequency of 5, the
    // five cycles that count are 3 to 7. The last cycle asks for fusing in either case.
    if (!flat) ++since;
    fuse_when_due(since == fusefreq || i == cycles - 1);
    if (report && xreport_status_reps && (i + 1) % xreport_status_reps == 0) report_search_status(1, score);
    return !(dftstop && score <= dftstop) && !userstop;
}

// The count rises only after a cycle that lets drifting go on, so a run ended by the cycle with i
// = 2 reports 2. With a negative first, the best tree replaces whatever the last cycle, perhaps
// cut short by a stop, left in tree.
double dft_run::iterate(int* count_out)
{
    int i = 0;
    while (i < cycles && !stop_between_replications() && cycle(i)) ++i;
    if (count_out) *count_out = i;
    if (first < 0) treecopy(bestcopy, tree);
    return best;
}

}  // namespace

// Drifts from tree and returns the best score. A negative first gives the best tree back in tree;
// otherwise good trees go to the buffer in memory. count_out may be null.
double dftree(short* tree, int first, int* count_out, int report)
{
    dft_run run;
    run.tree = tree;
    run.first = first;
    run.report = report != 0;
    run.cycles = dftiters;
    run.fusefreq = dftfusefreq;
    run.fuserounds = dftfuserounds;
    run.fusedump = dftfusedump;
    run.hard = dfthard;
    run.alg = alg_drift;
    run.best = schoptimize(tree, sch_score);
    char* mark = losegis();
    run.allocate(false);
    try {
        randinit();
        // Drawn after randinit, so that the first seed follows from the user's seed; restore()
        // puts that one back at the end.
        run.seeds[0] = static_cast<uint32_t>(riduda_rand());
        if (dfthard) make_space_for_temp_constraints();
        if (run.whole) curalg = alg_drift;
        else {
            // For reduced data the substitutions are held to half the taxa but never below 25:
            // with dftshift 60, 80 taxa give 40 and 40 taxa give 25. A setting under 25 is raised
            // to 25 too. restore() undoes this.
            int half = ntax / 2;
            dftshift = dftshift < half ? dftshift : half;
            if (dftshift < 25) dftshift = 25;
        }
        if (report) {
            current_replication = 0;
            report_search_status(0, -1);
        }
        // Makes the starting tree the best so far, so that a run stopped in its first cycle still
        // has a valid tree to give back.
        treecopy(tree, run.bestcopy);
        run.iterate(count_out);
    } catch (...) {
        run.restore();
        throw;
    }
    run.restore();
    loset(mark);
    return run.best;
}

// Sets the stopping score of both drift and ratchet, not the give-up percentage; a score of 0
// turns the drift stop off.
void update_giveup_scores(double score) { dftstop = ratstop = score; }

int set_dft_options() { return read_option_words(dft_words, NUM_DFT_OPTIONS, "drift", apply_dft_option, show_dft_options); }

void show_dft_options()
{
    joinem("\nSettings for tree-drifting:\n     * ");
    myp("%i iterations\n     * ", dftiters);
    myp("%i substitutions (no more than %i tree-rearrangements\n       accepted in perturbation phase)\n     * ",
        dftshift, dftshift);
    if (!dft_skippert) {
        joinem("Max. absolute fit diff.: ", treescoretxt(dftmaxabs), "\n     * ");
        myp("Max. relative fit diff.: %.2f\n     * ", dftmaxrel);
        if (dftnumflat > 0) {
            myp("First %i iterations only accept trees within RFD %.2f\n       ", dftnumflat, dftrflat);
            myp("and realize %i substitutions (instead of %i)\n     * ", dftflatshift, dftshift);
        }
        myp("Rejection factor for suboptimal trees: %.2f\n     * ", dftxfactor);
    } else joinem("Accepting only optimal trees in perturbation phase (=wander around)");
    myp("Autoconstrained cycles: %i", dfthard);
    if (dftstop) joinem("\n     * Stopping when score ", treescoretxt(dftstop), " found");
    if (dftgiveupperc) myp("\n     * Stopping when %i%% of perturbation phase completed\n", dftgiveupperc);
    if (dftfusefreq) myp("     * Doing %i dounds of fusing, every %i iterations\n", dftfuserounds, dftfusefreq);
    newln();
    notime();
}

// The island flag is cleared first because a cycle only ever sets it. Passing 0 as first makes
// dftree store its trees in memory, and the note on the island waits until the status display has
// been closed.
void driftcom()
{
    if (!start_cycle_command("drift", set_dft_options)) return;
    display_island_message = 0;
    begin_cycle_status(alg_drift);
    int count = 0;
    double score = dftree(anx, 0, &count, 1);
    search_report_scope reporting;
    end_cycle_status(count, score);
    if (display_island_message) {
        newln();
        joinem("NOTE: Island has a single tree (no need to continue unperturbated drift)\n");
        newln();
    }
    report_cycle_run(count, score, "drift cycles", dfthard != 0, "drifting");
}
