// The command "bbreak": swapping settings (read by every swapper) and branch
// swapping of the trees already in memory, inside the search bracket.
#include "search/strategy/bbreak.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/strategy/mult.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstring>
#include <string>

namespace {

enum bbreak_option {
    BBREAK_SPR, BBREAK_TBR, BBREAK_FILLONLY, BBREAK_NOFILLONLY, BBREAK_MULPARS, BBREAK_NOMULPARS, BBREAK_PREPROC,
    BBREAK_NOPREPROC, BBREAK_SAFE, BBREAK_NOSAFE, BBREAK_SKIPSPR, BBREAK_XBITS, BBREAK_NOXBITS, BBREAK_NOSKIPSPR,
    BBREAK_STRATSWAP, BBREAK_NOSTRATSWAP, BBREAK_NOLIMIT, BBREAK_LIMIT, BBREAK_NORANDCLIP, BBREAK_RANDCLIP,
    BBREAK_NOINTERS, BBREAK_INTERS, BBREAK_CLUSTERSIZE, NUM_BBREAK_OPTIONS
};

const char* const bbreak_words[NUM_BBREAK_OPTIONS] = {
    "spr",       "tbr",         "fillonly", "nofillonly", "mulpars",    "nomulpars", "preproc", "nopreproc",
    "safe",      "nosafe",      "skipspr",  "xbits",      "noxbits",    "noskipspr", "stratswap", "nostratswap",
    "nolimit",   "limit",       "norandclip", "randclip", "nointers",   "inters",    "clustersize"};

int bbreak_active_taxa()
{
    int n = 0;
    if (taxact)
        for (int t = 0; t < nt; ++t) n += taxact[t] != 0;
    return n;
}

void set_filters(int option, int how)
{
    int wants = option == BBREAK_INTERS;
    int ordering = use_ordering;
    if (wants) {
        int d = peep();
        if (d == '1' || d == '2') {
            gtnb();
            ordering = d == '2';
        }
    }
    if (wants == user_wants_ands && ordering == use_ordering) return;
    if (how == '=') errmsg("Node cluster usage can be changed only with the \":\" option");
    user_wants_ands = wants;
    use_ordering = ordering;
    wipetag(&schtag);
}

void set_clustersize()
{
    ask("clustersize");
    int n = gtnu();
    if (n < 3 || n > 100) myerr("Cannot set clustersize to %i (must be 3-100)\n", n);
    myp("Clustersize: %i nodes\n", n);
    int active = bbreak_active_taxa();
    if (nt && n > active) {
        snprintf(aprinbuf, sizeof aprinbuf, "A clustersize larger than number of active taxa (%i) may be unsafe\n",
                 active);
        warnem(aprinbuf);
    }
    if (n != clustersize) wipetag(&schtag);
    clustersize = n;
}

void apply_bbreak_option(int option, int how)
{
    switch (option) {
    case BBREAK_SPR: bbreak_use_spr = 1; break;
    case BBREAK_TBR: bbreak_use_spr = 0; break;
    case BBREAK_FILLONLY: bbreak_fillonly = 1; break;
    case BBREAK_NOFILLONLY: bbreak_fillonly = 0; break;
    case BBREAK_MULPARS: bbreak_nomulpars = 0; break;
    case BBREAK_NOMULPARS: bbreak_nomulpars = 1; break;
    case BBREAK_PREPROC: use_prearrangs = 1; break;
    case BBREAK_NOPREPROC: use_prearrangs = 0; break;
    case BBREAK_SAFE: use_safe_unclip = 1; break;
    case BBREAK_NOSAFE: use_safe_unclip = 0; break;
    case BBREAK_SKIPSPR: skip_spr_phase = 1; break;
    case BBREAK_NOSKIPSPR: skip_spr_phase = 0; break;
    case BBREAK_XBITS: use_alt_bit_searches = 2; break;
    case BBREAK_NOXBITS: use_alt_bit_searches = 0; break;
    case BBREAK_STRATSWAP: use_late_plandsch_errmarg = 1; break;
    case BBREAK_NOSTRATSWAP: use_late_plandsch_errmarg = 0; break;
    case BBREAK_NOLIMIT: tbr_distlim = 0; break;
    case BBREAK_LIMIT: {
        ask("limit");
        int n = gtnu();
        if (n < 0) errmsg("TBR move limit must be 0 (no limit) or greater");
        tbr_distlim = n;
        break;
    }
    case BBREAK_NORANDCLIP: randomize_clipping_sequence = 0; break;
    case BBREAK_RANDCLIP: randomize_clipping_sequence = 1; break;
    case BBREAK_NOINTERS:
    case BBREAK_INTERS: set_filters(option, how); break;
    case BBREAK_CLUSTERSIZE: set_clustersize(); break;
    default: break;
    }
}

// The settings that the option words change, as they were before the command:
// put back when the command is refused, so that a refused "bbreak" leaves the
// swapping settings as they were (the search memory they shape has been wiped
// when a word changed the node clusters). The node-cluster size goes back to
// its value before the preparation lowered it, as the clean-up of the
// preparation (which runs before this) has put it.
struct swap_settings_copy {
    unsigned char spr = bbreak_use_spr, nomulpars = bbreak_nomulpars, fillonly = bbreak_fillonly;
    int prearrangs = use_prearrangs, safe = use_safe_unclip, skipspr = skip_spr_phase, xbits = use_alt_bit_searches,
        stratswap = use_late_plandsch_errmarg, distlim = tbr_distlim, randclip = randomize_clipping_sequence,
        ands = user_wants_ands, ordering = use_ordering, cluster = clustersize,
        cluster_found = clustersize_as_found();

    void put_back() const
    {
        bbreak_use_spr = spr;
        bbreak_nomulpars = nomulpars;
        bbreak_fillonly = fillonly;
        use_prearrangs = prearrangs;
        use_safe_unclip = safe;
        skip_spr_phase = skipspr;
        use_alt_bit_searches = xbits;
        use_late_plandsch_errmarg = stratswap;
        tbr_distlim = distlim;
        randomize_clipping_sequence = randclip;
        user_wants_ands = ands;
        use_ordering = ordering;
        clustersize = cluster_found;
    }
};

void read_bbreak_options(int how)
{
    while (isalpha(peep())) {
        rdcmd();
        std::string word = cmdname;
        int option = 0;
        while (option < NUM_BBREAK_OPTIONS && brevcomp(word.c_str(), bbreak_words[option])) ++option;
        if (option == NUM_BBREAK_OPTIONS) myerr("Unidentified string in bbreak options: %s\n", word.c_str());
        apply_bbreak_option(option, how);
    }
}

void show_bbreak_options()
{
    joinem("\nBranch-swapping settings:\n     * swap trees with ");
    if (bbreak_use_spr) joinem("SPR");
    else if (tbr_distlim) joinem("TBR (moving/rerooting within ", intvert(tbr_distlim), " nodes)");
    else joinem("TBR (global, clustersize ", intvert(clustersize), ")");
    joinem("\n     * Mulpars is ", bbreak_nomulpars ? "OFF" : "ON");
    joinem(use_safe_unclip ? "\n     * Using safe unclip" : "\n     * Using quick unclip");
    if (randomize_clipping_sequence) joinem("\n     * Randomizing clipping sequence");
    if (user_wants_ands) joinem("\n     * Node clusters use union/intersection");
    if (use_alt_bit_searches) joinem("\n     * Using 64 bits when possible");
    joinem("\n\n");
}

// With mulpars off the swapped tree goes back into its own slot, keeping the
// trees behind it (storing into a slot would end the buffer there). Returns
// false when the tree equals another tree in memory: then its slot is removed.
bool store_back(int k, double score)
{
    int count = trees_in_mem;
    ref_sl_score = score;
    int fresh = full_store_tree(anx, k);
    trees_in_mem = count;
    if (!fresh) {
        for (int i = k; i + 1 < trees_in_mem; ++i) {
            memcpy(mem_tree[i], mem_tree[i + 1], sizeof(short) * static_cast<size_t>(hinod));
            treechk[i].score = treechk[i + 1].score;
            treechk[i].bucket = treechk[i + 1].bucket;
            if (treegroup_available()) memcpy(treegroup_of(i), treegroup_of(i + 1), sizeof(uint32_t) * treegroupcells);
        }
        --trees_in_mem;
    }
    rebuild_hash_chains();
    return fresh;
}

// Swaps every tree in memory in turn; trees found are added behind them.
void bbreak_run(int user_seed, int limit_trees)
{
    bool spr = bbreak_use_spr;
    swapper_fn swapper = spr ? sprswap : tbrswap;
    curalg = spr ? alg_spr : alg_tbr;
    int limit = bbreak_nomulpars ? 0 : limit_trees;
    current_replication = -1;
    current_treenum = 0;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    if (xreports) {
        joinem("Start swapping from ", intvert(trees_in_mem), " trees (score ", treescoretxt(startscore));
        if (suboptimal > 1e-9) joinem("-", treescoretxt(startscore + suboptimal), ")...");
        else joinem(")...");
        newln();
    }
    report_search_status(0, -1);
    double added = dozolf && xdozolf_stat ? 1e-8 : 0;
    suboptimal += added;
    double best = startscore;
    set_suboptimal_limit(best);
    if (randomize_clipping_sequence) randinit();
    bool reported_last = false;
    bool early = false;
    int j = 0, k = 0, count = 0;
    try {
        while (j < trees_in_mem) {
            if (stop_between_replications()) {
                k = j;
                early = true;
                break;
            }
            current_treenum = j;
            if (bbreak_nomulpars && use_prearrangs) use_prearrangs = 2;
            if (suboptimal) now_being_swapped = j;
            if (!j && use_late_plandsch_errmarg) landmark_margin_restart();
            schgettree(mem_tree[j]);
            double score = swapper(anx, 0, limit);
            ranseed = -1;
            if (userstop && doautowt && score >= NO_SCORE) {
                // a stop cut the scoring of the tree taken (under
                // self-weighting it may take minutes): it stays as it was
                k = j;
                early = true;
                break;
            }
            k = suboptimal ? now_being_swapped : j;
            if (score_better(score, best)) {
                if (overall_bestscore < 0 || overall_bestscore > score) overall_bestscore = score;
                // the swap may have met better trees than the one it returns
                // (they wait in the buffer): the limit only comes down
                double was = suboptimal_limit;
                set_suboptimal_limit(score);
                if (was < suboptimal_limit) suboptimal_limit = was;
                best = score;
                if (!suboptimal) k = 0;
            }
            // a tree written back equal to another tree in memory leaves its
            // slot, and the tree moved into it is the next one to swap
            bool kept = !bbreak_nomulpars || store_back(k, score);
            reported_last = false;
            if (report_status && !userstop && xreport_status_trees && ++count % xreport_status_trees == 0) {
                report_search_status(1, score);
                reported_last = true;
            }
            now_being_swapped = -1;
            if ((bbreak_fillonly && trees_in_mem == maxtrees) || userstop) {
                early = true;
                break;
            }
            j = kept ? k + 1 : k;
        }
    } catch (...) {
        ranseed = user_seed;
        suboptimal -= added;
        now_being_swapped = -1;
        throw;
    }
    search_report_scope reporting;
    if (!reported_last) report_search_status(1, -1);
    if (userstop) {
        joinem("\nSearch was interrupted...");
        newln();
    } else {
        strcpy(cmdname, spr ? "SPR" : "TBR");
        myp("Completed %s branch-swapping.\n", cmdname);
        if (!spr && tbr_distlim) myp("Note: TBR limited to moves within %i nodes of original position.\n", tbr_distlim);
        if (!spr && doautowt) autowt_report_tbr();
    }
    ranseed = user_seed;
    doing_a_search = 0;
    show_numrearrangs();
    cutswapis = early ? k : k + 1;
    if (bbreak_fillonly && trees_in_mem == maxtrees) {
        joinem("Maxtrees was reached when swapping tree ", intvert(cutswapis), ".  Didn't swap tree(s) ",
               intvert(cutswapis + 1));
        if (cutswapis + 1 < trees_in_mem - 1) joinem("-", intvert(trees_in_mem - 1));
        joinem(".");
        newln();
    }
    suboptimal -= added;
    isaconstsch();
    landmark_margin_measure(1, 0);
    // the best of the trees kept: a swap may store better trees than the one
    // it returns (with suboptimal trees, they wait in the buffer to be
    // swapped, which a stop prevents), and may return one it had no room for
    best = best_stored_score();
    put_in_autotreegroups(0, trees_in_mem, spr ? "spr_swapping" : "tbr_swapping");
    if (collapse_level >= collapse_rule1 && suboptimal > 0) {
        if (autocollapse_searches) quick_clean_mem_trees(best);
        else subcollawarn();
    }
    joinem("Best score ", spr ? "(SPR):" : "(TBR):", " ", treescoretxt(best));
    if (suboptimal) joinem("-", treescoretxt(best + suboptimal));
    joinem(".  ", intvert(trees_in_mem), " trees found");
    if (bbreak_nomulpars) joinem(" (mulpars off)");
    else if (trees_in_mem == maxtrees) joinem(" (overflow)");
    joinem(".");
    newln();
    doing_a_search = 1;
}

}  // namespace

void (*landmark_margin_restart)() = [] {};
void (*landmark_margin_measure)(int report, int flag) = [](int, int) {};

void bbreakcom()
{
    int user_seed = ranseed;
    int saved_maxtrees = maxtrees;
    int how = peep();
    if (how == '=' || how == ':') {
        const swap_settings_copy before;
        try {
            gtnb();
            bool show = how == ':' && peep() == ';';
            read_bbreak_options(how);
            if (show) show_bbreak_options();
            if (how == ':') {
                notime();
                if (use_alt_bit_searches != before.xbits) wipetag(&schtag);
                return;
            }
            if (clustersize != before.cluster) errmsg("Clustersize can be changed only with the \":\" option");
            if (use_alt_bit_searches != before.xbits) {
                wipetag(&schtag);
                errmsg("Bit usage (32-64) can be changed only with the \":\" option");
            }
            if (!trees_in_mem) errmsg("No trees to swap");
        } catch (...) {
            before.put_back();
            throw;
        }
    }
    notreeerror();
    search_begins();
    bbreak_run(user_seed, saved_maxtrees);
}
