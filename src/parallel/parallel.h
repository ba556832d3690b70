// The parallel mode as the shell sees it.
#pragma once
#include "shell/shell_state.h"
#include <cstdint>

// --- parallel state ----------------------------------------------------------------------
inline int no_further_ado = 0;            // quit without sending results
inline int slave_in_error = 0;
inline int calling_from_cmd_loop = 0;
inline int slave_on_ptbr = 0;
inline int myhostnum = 0;                 // this process's host
inline int parenthostnum = 0;             // the parent's host (slaves)
inline uint32_t* hostgroup = nullptr;     // per host, bit g = member of host group g
inline char** hostgroupname = nullptr;    // 32 names, or null without the parallel mode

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
