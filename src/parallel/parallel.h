// The parallel mode as the shell sees it.
#pragma once
#include <cstdint>

// --- parallel state ----------------------------------------------------------------------
inline int no_further_ado = 0;            // quit without sending results
inline int slave_in_error = 0;
inline int rewind_instructions = 0;       // a slave re-reads its instructions
inline int just_rewinded = 0;
inline int calling_from_cmd_loop = 0;
inline int monitoring = 0;                // 2 returns to 0 at every arena request
inline int slave_on_ptbr = 0;
inline int myhostnum = 0;                 // this process's host
inline int parenthostnum = 0;             // the parent's host (slaves)
inline uint32_t* hostgroup = nullptr;     // per host, bit g = member of host group g
inline char** hostgroupname = nullptr;    // 32 names, or null without the parallel mode
inline int setting_dido_tag = -1;        // tag whose instructions a slave is being moved to; -1 none
inline int attag = 0;                     // the instruction tag a slave reached last
inline int skiptotag = 0;                 // look for the tag only after the current position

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
