// The parallel mode: its start-up routine, which lends the shell the slave's
// polls and adds its part to the error, command and quit hooks, and the
// entries the program's start-up and the data readers call.
#pragma once
#include "parallel/parallel_state.h"
#include <cstdint>

void parallel_startup();
void pvm_handle_totcpus();
void set_disk_data_here();
void set_parallel_return();
void slave_receive_data_and_settings();
void run_parallel_tbr();
int slave_master_kills_me();
void receive_replacement_trees();
void stop_slave_jobs(int internal, int word);
void send_results_back();
void set_parallel_return_to_txt();
void exit_parallel_mode();
void set_parallel_mem();
