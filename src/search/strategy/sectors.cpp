// Start-up of the search strategies, the automatic settings of a data set
// just read, and the command block of a sector's user instructions.
#include "search/strategy/sectors.h"
#include "data/data.h"
#include "search/pack/search_state.h"
#include "search/strategy/drift.h"
#include "search/strategy/options.h"
#include "search/strategy/ratchet.h"
#include "search/strategy/sankmin_search.h"
#include "search/strategy/xmult.h"
#include "search/swap/precheck.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/util.h"

// The automatic settings for a data set just read: the substitutions of the
// ratchet and of drifting grow with the taxa; the combined driver's level 1.5
// sets the sizes of random sectors and the driver's own settings.
void initialize_autoset()
{
    int t = nt / 8;
    dftshift = ratshift = t < 10 ? 20 : (t < 200 ? t : 200);
    xmult_autoset();
}

// The user's commands of one sector run as a command block one recursion
// level deeper; the search around them keeps its best score, its counters and
// its packed trees. The time-out of the outermost sectorial search holds for
// the commands of its sectors at every level (each of them may have a
// time-out of its own besides): when it falls in one of them, the stop passes
// up through the levels, and the outermost search reports it as its own.
void fake_cmd_loop_for_ss(const char* text)
{
    double best_was = overall_bestscore;
    int reports_was = no_reports_yet;
    int treenum_was = current_treenum;
    int replication_was = current_replication;
    double start_was = startime;
    if (!ss_recurse_level) outer_deadline = mytimeout ? startime + mytimeout : 0;
    ++ss_recurse_level;
    try {
        run_block("sectorial search commands", text, block_kind::sectors,
                  "Can't run user searches for sectors with %i open files\nYou may increase \"mxproc\" and try again");
    } catch (...) {
        if (ss_recurse_level) --ss_recurse_level;
        if (!ss_recurse_level) outer_deadline = 0;
        throw;
    }
    if (!--ss_recurse_level) {
        startime = start_was;
        if (outer_deadline > 0 && userstop == stop_asked && now_seconds() >= outer_deadline) userstop = stop_none;
        outer_deadline = 0;
    }
    overall_bestscore = best_was;
    no_reports_yet = reports_was;
    current_treenum = treenum_was;
    current_replication = replication_was;
    reaffirm_packed_trees();
    timeout_test(true);
}

// An error ends the user commands of sectors; each open recursion level is
// closed on the way out (recursion.cpp), innermost first.
static void error_cleanup()
{
    use_user_ss_insts = 0;
    outer_deadline = 0;
}

void strategy_startup()
{
    add_hook(on_error, error_cleanup);
    install_search_options_copy();
    add_hook(on_data_memory, prepare_ss_recursive_mem);
    add_hook(on_data_ready, initialize_autoset);
    sankmin_search_startup();
}
