// The ratchet: on one tree, iterations of a perturbation phase under changed
// character weights and a search phase under the user's weights, keeping the
// trees as good as the best; the command "ratchet" and its settings. The data
// are packed twice per iteration, each packing on the same low-arena mark, so
// the memory in use does not grow; the user's weights come back on every way
// out (end, stop key, time-out, error).
#include "search/strategy/ratchet.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/fuse.h"
#include "search/strategy/options.h"
#include "search/strategy/perturb.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/perttbr.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstdio>
#include <string>

#define RATCHET_FILE_STATE(X, A) \
    X(state, int*, bufcharwts, nullptr)               /* the user's weights while a ratchet runs */
VUK_FILE_STATE(RATCHET_FILE_STATE)
#undef RATCHET_FILE_STATE

namespace {

enum rat_option {
    RAT_GIVEUP, RAT_NOGIVEUP, RAT_ITERATIONS, RAT_NOFUSEFREQ, RAT_FUSEFREQ, RAT_NOTRADRAT, RAT_TRADRAT,
    RAT_NODUMPFUSE, RAT_DUMPFUSE, RAT_FINDSCORE, RAT_NOFINDSCORE, RAT_EQUALS, RAT_NOEQUALS, RAT_NUMSUBS, RAT_UPFACTOR,
    RAT_DOWNFACTOR, RAT_NOAUTOCONST, RAT_AUTOCONST, NUM_RAT_OPTIONS
};

const char* const rat_words[NUM_RAT_OPTIONS] = {
    "giveup",      "nogiveup", "iterations", "nofusefreq", "fusefreq", "notradrat",  "tradrat",     "nodumpfuse",
    "dumpfuse",    "findscore", "nofindscore", "equals",   "noequals", "numsubs",    "upfactor",    "downfactor",
    "noautoconst", "autoconst"};

void apply_rat_option(int option)
{
    switch (option) {
    case RAT_GIVEUP: ratgiveupperc = read_percentage(); break;
    case RAT_NOGIVEUP: ratgiveupperc = 0; break;
    case RAT_ITERATIONS:
        ratiters = read_limited("Give number of rat iterations", 100000, "Can't do %i ratchet iterations (max=%i)");
        break;
    case RAT_NOFUSEFREQ: ratfusefreq = 0; break;
    case RAT_FUSEFREQ: read_fusefreq(&ratfusefreq, &ratfuserounds); break;
    case RAT_NOTRADRAT: dotradrat = 0; break;
    case RAT_TRADRAT:
        dotradrat = 1;
        ratequals = 0;
        break;
    case RAT_NODUMPFUSE: ratfusedump = 0; break;
    case RAT_DUMPFUSE: ratfusedump = 1; break;
    case RAT_FINDSCORE: ratstop = read_positive_real("Give stopping score (0 = no stop)", true); break;
    case RAT_NOFINDSCORE: ratstop = 0; break;
    case RAT_EQUALS: ratequals = 1; break;
    case RAT_NOEQUALS: ratequals = 0; break;
    case RAT_NUMSUBS:
        ratshift = read_limited("Give number of ratchet substitutions", 1000000,
                                "Can't do %i ratchet substitutions (max=%i)");
        break;
    case RAT_UPFACTOR: ratupfact = read_limited("Give ratchet up factor", 0, nullptr); break;
    case RAT_DOWNFACTOR: ratdnfact = read_limited("Give ratchet down factor", 0, nullptr); break;
    case RAT_NOAUTOCONST: rathard = 0; break;
    case RAT_AUTOCONST: rathard = read_limited("Give number of constrained ratchet cycles", 0, nullptr); break;
    default: break;
    }
}

// Kind of iteration i: 0 equal weights, 1 down-weighting, 2 up-weighting.
int kind_of(int i)
{
    int cycle = ratequals && ratdnfact && ratupfact ? 3 : 2;
    return i % cycle + (ratequals ? 0 : 1);
}

// Packs the data with the weights in force, without progress reports.
void repack()
{
    unsigned char saved = report_status;
    report_status = 0;
    try {
        do_full_pack(1, 1);
    } catch (...) {
        report_status = saved;
        throw;
    }
    report_status = saved;
}

// The arena of one ratchet run. The packed data are released at the start;
// the blocks the caller and the run hold at the high end are reserved again
// at once, so that the packings of the iterations never reach them; the run's
// own lock (the search tag) keeps them and the constraint buffers, and the
// packings of the iterations all start at one low-arena mark above it. At the
// end the data are packed with the user's weights under the search tag, and
// the caller's blocks are where they were.
struct rat_arena {
    char* top = nullptr;                  // high end of the lock below the search data
    char* caller = nullptr;               // low end of the caller's high blocks
    char* mark = nullptr;                 // where every packing of an iteration starts

    void release_packed(char* run_blocks)
    {
        wipetag(&schtag);
        top = hisegis();
        if (top > run_blocks) hiram(static_cast<uint32_t>(top - run_blocks));
    }
    void lock()
    {
        lockram(&schtag);
        mark = losegis();
    }
    void restore_packed()
    {
        wipetag(&schtag);
        uint32_t held = static_cast<uint32_t>(top - caller);
        if (held) hiram(held);
        repack();
        if (held) hiset(top);
        lockram(&schtag);
        if (held) hiram(held);
    }
};

void save_weights()
{
    for (int c = 0; c < nc; ++c) bufcharwts[c] = charcodes[c].weight;
}

struct rat_run : cycle_run {
    rat_arena arena;
    int user_seed = ranseed;
    unsigned char saved_report = report_status;

    double iterate(int* count_out);
    void run_iteration(int i, bool& stop);
};

void rat_run::run_iteration(int i, bool& stop)
{
    if (report) current_replication = i;
    seed_cycle(i);
    ratwts(kind_of(i));
    loset(arena.mark);
    repack();
    constrain_before(i);
    if (!dotradrat) perttbrswap(tree, 0, ratshift, ratgiveupperc);
    else {
        emulating_tradrat = 1;
        tbrswap(tree, 0, 0);
        emulating_tradrat = 0;
    }
    out_of_bufcharwts();
    loset(arena.mark);
    if (userstop) {
        stop = true;
        return;
    }
    repack();
    constrain_after(i);
    double score = search_phase();
    if (first >= 0 && !fusefreq) {
        if (score < best && !scores_match(score, best)) {
            note_score(score);
            if (store_new_best(tree, score)) best = score;
        } else if (scores_match(score, best)) {
            note_score(score);
            store_when_room(tree);
        } else if (score <= best + suboptimal) store_when_room(tree);
    } else {
        if (score <= best || scores_match(score, best)) {
            note_score(score);
            best = score;
            treecopy(tree, bestcopy);
        }
        if (fusefreq) store_when_room(tree);
    }
    if (!fuse_when_due(fusefreq == since + 2 || i == cycles - 1)) ++since;
    if (report && xreport_status_reps && (i + 1) % xreport_status_reps == 0) report_search_status(1, score);
    if ((ratstop && score <= ratstop) || userstop) stop = true;
}

double rat_run::iterate(int* count_out)
{
    int i = 0;
    bool stop = false;
    for (; i < cycles && !stop; ++i) {
        if (stop_between_replications()) break;
        run_iteration(i, stop);
        if (stop) break;
    }
    if (count_out) *count_out = i;
    if (first < 0) treecopy(bestcopy, tree);
    return best;
}

}  // namespace

void out_of_bufcharwts()
{
    if (!bufcharwts) return;
    for (int c = 0; c < nc; ++c) charcodes[c].weight = bufcharwts[c];
}

void ratwts(int kind)
{
    if ((kind == 0 && ratequals) || (!ratupfact && !ratdnfact)) return;
    bool down = !ratupfact || (kind == 1 && ratdnfact);
    for (int c = nc - 1; c >= 0; --c) {
        charcode_rec& r = charcodes[c];
        if (r.type == LANDMARK_TYPE && actlandnc) continue;
        int draw = riduda_rand() % 100;
        if (down) {
            if (draw < ratdnfact) r.weight = 0;
        } else if (draw < ratupfact) r.weight <<= 1;
    }
}

void check_ratchet_kinds()
{
    if (!ratequals && !ratupfact && !ratdnfact)
        errmsg("Ratchet must do at least one of equals, up, or down --all three are off!");
}

double ratatree(short* tree, int first, int* count_out, int report)
{
    check_ratchet_kinds();
    rat_run run;
    run.tree = tree;
    run.first = first;
    run.report = report != 0;
    run.cycles = ratiters;
    run.fusefreq = ratfusefreq;
    run.fuserounds = ratfuserounds;
    run.fusedump = ratfusedump;
    run.hard = rathard;
    run.alg = alg_ratchet;
    run.best = schoptimize(tree, sch_score);
    run.arena.caller = hisegis();
    bufcharwts = hi_alloc<int>(static_cast<uint32_t>(nc + 1));
    save_weights();
    run.allocate(true);
    try {
        run.arena.release_packed(hisegis());
        randinit();
        run.seeds[0] = static_cast<uint32_t>(riduda_rand());
        treecopy(tree, run.bestcopy);
        if (rathard) make_space_for_temp_constraints();
        run.arena.lock();
        curalg = alg_ratchet;
        if (report) {
            current_replication = 0;
            report_search_status(0, -1);
        }
        run.iterate(count_out);
        ranseed = run.user_seed;
        run.arena.restore_packed();
    } catch (...) {
        out_of_bufcharwts();
        bufcharwts = nullptr;
        if (rathard) reset_constraints();
        ranseed = run.user_seed;
        report_status = run.saved_report;
        wipetag_if_held(&schtag);
        throw;
    }
    bufcharwts = nullptr;
    report_status = run.saved_report;
    return run.best;
}

int set_rat_options() { return read_option_words(rat_words, NUM_RAT_OPTIONS, "ratchet", apply_rat_option, show_rat_options); }

void show_rat_options()
{
    joinem("\nRatchet settings:\n     * ");
    if (!dotradrat) {
        myp("%i iterations\n     * ", ratiters);
        myp("%i substitutions (no more than %i tree-rearrangements\n       accepted in perturbation phase)\n     * ",
            ratshift, ratshift);
    } else joinem("Doing traditional ratchet\n     * ");
    joinem("equally weighted cycle:", ratequals ? " yes\n     * " : " no\n     * ");
    myp("Probability of up-weighting: %i\n     * ", ratupfact);
    myp("Probability of down-weighting: %i\n     * ", ratdnfact);
    myp("Autoconstrained cycles: %i", rathard);
    if (ratstop) joinem("\n     * Stopping when score ", treescoretxt(ratstop), " found");
    if (ratgiveupperc && !dotradrat) myp("\n     * Stopping when %i%% of perturbation phase completed", ratgiveupperc);
    if (ratfusefreq) myp("\n     * Doing %i rounds of fusing, every %i iterations", ratfuserounds, ratfusefreq);
    joinem("\n\n");
    notime();
}

void ratchetcom()
{
    if (!start_cycle_command("ratchet", set_rat_options)) return;
    check_ratchet_kinds();
    begin_cycle_status(alg_ratchet);
    riduda_rand();
    int count = 0;
    double score = ratatree(anx, 0, &count, 1);
    search_report_scope reporting;
    end_cycle_status(count, score);
    report_cycle_run(count, score, "ratchet iterations", rathard != 0, "ratchet");
}
