// The parallel mode as the shell sees it.
#pragma once
#include "parallel/parallel_state.h"
#include <cstdint>

void pvm_handle_totcpus();
void set_disk_data_here();
void set_parallel_return();
void receive_data_and_settings();
void run_parallel_tbr();
int master_kills_me();
void receive_replacement_trees();
void stop_parallel_jobs(int internal, int word);
void send_results_back();
void set_parallel_return_to_txt();
void exit_parallel_mode();
void set_parallel_mem();
