// The parallel mode as the rest of the program sees it; inert until the
// parallel mode exists. The task bodies that never return end the process:
// with no virtual machine there is no parent to serve.
#include "parallel/parallel.h"
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/output.h"

void pvm_handle_totcpus() { throw vuk_exit{255}; }
void set_disk_data_here() { throw vuk_exit{255}; }
void set_parallel_return() {}
void slave_receive_data_and_settings() { throw vuk_exit{255}; }
void run_parallel_tbr() {}
int slave_master_kills_me() { return 0; }
void receive_replacement_trees() {}
void stop_slave_jobs(int, int) {}
void send_results_back() {}
void set_parallel_return_to_txt() {}
void exit_parallel_mode() {}
void set_parallel_mem() {}

// A slave that takes part in parallel TBR runs it before each command.
static void command_start()
{
    if (slave_on_ptbr) run_parallel_tbr();
}

// After each command a slave asks its master whether to stop, and takes the
// trees of new instructions.
static void command_end()
{
    if (!iamslave) return;
    calling_from_cmd_loop = 1;
    if (!just_rewinded && slave_master_kills_me()) inpurge();
    if (just_rewinded || rewind_instructions) {
        newln();
        joinem("Starting to parse new set of instructions...\n");
        receive_replacement_trees();
    }
    just_rewinded = rewind_instructions = 0;
    calling_from_cmd_loop = 0;
}

// A failing slave returns its text output; in background mode the jobs stop.
static void error_cleanup()
{
    set_parallel_return_to_txt();
    if (inbground && !rewind_instructions) {
        slave_in_error = 1;
        stop_slave_jobs(1, 1);
    }
}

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
    stop_slave_jobs(1, no_further_ado);
    if (!no_further_ado) send_results_back();
}

void parallel_startup()
{
    receive_data_and_settings = slave_receive_data_and_settings;
    master_kills_me = slave_master_kills_me;
    stop_parallel_jobs = stop_slave_jobs;
    dido_resetmacram = release_instruction_copy;
    add_hook(on_command_start, command_start);
    add_hook(on_command_end, command_end);
    add_hook(on_error, error_cleanup);
    add_hook(on_new_data, exit_parallel_mode);
    add_hook(on_data_memory, set_parallel_mem);
    add_hook(on_quit, quit);
}
