// The parallel mode's start-up: it lends the shell the slave's receiving of its
// data, its poll and the control of its own jobs, and adds its part to the
// command, error, data and quit hooks. A master that ends its session ends its
// jobs with it: no task outlives the process that spawned it.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "search/pack/handovers.h"
#include "search/pack/search_state.h"
#include "trees/treebuf.h"
#include "shell/cmdfiles.h"
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/output.h"

// A slave that takes part in parallel TBR runs it before each command.
static void command_start()
{
    if (slave_on_ptbr) run_parallel_tbr();
}

// After each command a slave asks its master whether to stop (going to a tag
// or to its final "return"), and takes the trees of new instructions.
// The poll between commands: an error while answering the parent (a
// variable asked for that does not exist, say) is the error of no command.
static int between_commands_word = 0;
static void poll_between_commands() { between_commands_word = master_kills_me(); }

static void command_end()
{
    if (!iamslave) return;
    calling_from_cmd_loop = 1;
    between_commands_word = 0;
    if (!just_rewinded) safecall(poll_between_commands);
    if (between_commands_word) {
        if (setting_dido_tag >= 0) {
            // between commands there is no command to abandon: the jump's own
            // abandoning ends here, with the loops it leaves
            procnest[0].at_end = 0;
            run_hooks(on_break);
            safecall(set_buffer_in_tag);
        } else {
            inpurge();
        }
    }
    if (just_rewinded || rewind_instructions) {
        procnest[0].at_end = 0;
        newln();
        joinem("Starting to parse new set of instructions...\n");
        receive_replacement_trees();
    }
    just_rewinded = rewind_instructions = 0;
    calling_from_cmd_loop = 0;
}

// A failing slave returns its text output; in background mode the jobs stop.
// A jump or new instructions abandon a command the same way, but are no error.
static void error_cleanup()
{
    if (rewind_instructions) return;
    set_parallel_return_to_txt();
    if (inbground) {
        slave_in_error = 1;
        stop_parallel_jobs_now(1, cw_kill);
    }
}

// Quitting: a slave stops its own jobs and sends its results; a master kills
// every job it still holds and leaves the virtual machine.
// The copy of a job's instructions in scripting memory lives until the
// command that made it ends.
static void release_instruction_copy()
{
    if (!macrambackto || !domacros) return;
    macloset(macrambackto);
    macrambackto = nullptr;
}

static void quit()
{
    if (iamslave) {
        stop_parallel_jobs_now(1, no_further_ado ? cw_kill : cw_stop);
        if (!no_further_ado) send_results_back();
        return;
    }
    // the last autosave runs here, while the tasks can still send their trees
    // (the search layer's own would run after the jobs are ended)
    if (autosave_results && joblist && jobsdone) {
        autosave_results = 1;
        autosave_the_results(true);
        autosave_results = 0;
    }
    end_parallel_session();
}

void end_parallel_session()
{
    if (iamslave || numhosts < 1) return;
    stop_parallel_jobs_now(1, cw_kill);
    pvm_transport->leave();
    numhosts = narchs = -1;
}

// The end of a slave's instructions acts as "return" without keywords.
static int slave_end_of_input()
{
    if (!iamslave) return 0;
    procnest[0].at_end = 0;
    int again = set_parallel_return();
    if (!again) procnest[0].at_end = 1;
    return again;
}

void parallel_startup()
{
    receive_data_and_settings = slave_receive_data_and_settings;
    master_kills_me = slave_master_kills_me;
    stop_parallel_jobs = stop_slave_jobs;
    end_of_slave_input = slave_end_of_input;
    parallel_return = set_parallel_return;
    host_name_of = giveme_a_host_name;
    host_group_defined = [](int n) { return ((hostgroupdef >> n) & 1) != 0; };
    parallel_inc_values = set_inc_values_parallel;
    parallel_inc_numrearrangs = set_inc_numrearrangs_parallel;
    parallel_expressions();
    slavevars_startup();
    spy_startup();
    dido_resetmacram = release_instruction_copy;
    signal_from_lost_daemon = [] { return !iamslave && daemon_lost(); };
    add_hook(on_command_start, command_start);
    add_hook(on_command_end, command_end);
    add_hook(on_error, error_cleanup);
    add_hook(on_new_data, exit_parallel_mode);
    add_hook(on_data_memory, set_parallel_mem);
    add_hook(on_quit, quit);
}
