// The parallel mode: the command "dido" (and "tagset"), the job table, hosts,
// spawning, the data and start messages, the slave's runtime and the
// collection of results; its start-up routine lends the shell the slave's
// polls and adds its part to the error, command and quit hooks.
#pragma once
#include "parallel/parallel_state.h"
#include <cstdint>
#include <vector>

void parallel_startup();

// --- the command and the job table (jobs.cpp) ---------------------------------------------
void parallelcom();
void set_tagnum();                        // "tagset" and "dido tagset"
void exit_parallel_mode();                // "dido close"; also every new data set
// The parallel mode's daemon stopped: the jobs are gone with it, the mode is
// closed with a note, and the session goes on.
void lose_parallel_mode();
bool daemon_lost();                       // in the mode and the daemon does not answer: the mode is lost
void set_parallel_mem();                  // with every data set
// Frees what the messages left in the system allocator (a task's instructions
// and the ids of its sister tasks, the values tasks returned) and clears the
// pointers: what a program-state reset between runs in one process needs.
void release_parallel_buffers();
void chk_if_parallel(const char* name);   // refuses a parallel-mode value before the mode
int get_a_job_num();                      // a job by number or name prefix: its record index
parallel_job_rec* job_of_number(int number); // the active record with that job number, or null
int task_status(int tid);                 // 0 while the task runs and its host answers
int my_speed_units();
// A scope of jobs (word "active job") into flags indexed by job number
// (jobsdone + 1 bytes, from the arena); returns the number selected.
int read_job_scope(signed char* flags);
void stop_parallel_jobs_now(int all, int word);
void kill_job_tasks(parallel_job_rec& job); // every task still running, at once
void send_control_word(const int* tids, int count, int word);
// Formats into the shared formatting buffer (aprinbuf) and returns it.
const char* pfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A note for the terminal only (waits, the monitor's table), not the log.
void pscreen(const char* text);

// The values of the parallel mode read by scripts (expressions.cpp).
void parallel_expressions();
void show_loads();                        // "dido load"
int give_numtasks_in(int host);

// --- hosts (hosts.cpp) ---------------------------------------------------------------------
void enter_parallel_mode(const char* word);
void report_hosts();
void rd_hostgroups();
void pause_tasks_in_host(int pause);
int host_of_task(int tid);                // index in hostsinfo, -1 when none matches
const char* giveme_a_host_name(int n);
// A host list ("host" scope with "(N)" counts) into flags for hosts 0..numhosts-1;
// load gets the per-host counts (0 when none given).
int read_host_scope(signed char* flags, int* load, int* use_load);

// --- spawning (spawn.cpp) ------------------------------------------------------------------
void begin_parallel_job();
char* get_parallel_insts();
// One character of text read raw for the tasks (reading_parallel_insts on):
// a single-quoted expression comes as its value, with quoted set; the end of
// the input is an error with the message at_end.
int instruction_char(const char* at_end, bool& quoted);
void distribute_trees(int ntasks);
void restart_slave();                     // "dido again"
// Starts count copies of the program with the first argument word; returns
// the number started (with the warnings of a short spawn).
int spawn_tasks_as(const char* word, int flag, const char* where, int count, int* tids, const char* host);

// --- the disk copy of the data (diskdata.cpp) ----------------------------------------------
void set_disk_data();                     // "dido setdata"
// Reads the rows from the copy in dir (empty: here) into the matrix built for
// nc, nt and celldim; null, or why the copy cannot be used.
const char* read_disk_copy(const char* dir);

// --- the monitor (monitor.cpp) -------------------------------------------------------------
void monitor_status(int get);             // "dido wait" (0) and "dido gwait" (1)
int read_wait_timeout();                  // "[T]" (T > 0) or nothing (0)
int output_pstatus_and_sleep(int njobs, parallel_job_rec** jobs, int key);
const char* jobtimestring(const parallel_job_rec& job);
// Per job record, while a monitor runs (and after "wait" with mnemonic): the
// records of its tasks and one of totals, and the tasks still running.
extern task_monitor_rec* moni_tata[MAXJOBS];
extern int moni_tasksleft[MAXJOBS];
void report_spawn_errors(int spawned, int wanted, const char* host, const int* tids);

// --- the data and start messages (datamsg.cpp) ---------------------------------------------
void chk_ramneeded();
void send_data_to_slaves();
void slave_receive_data_and_settings();
// The landmark block of the data message: the landmark subsystem sets these
// once it holds landmark data; without them the block is a single 0 and a
// block that announces landmarks is refused.
extern void (*send_landata)();
extern int (*receive_landata)(struct msg_in& in, int count); // after the count of configurations; 0: refused

// The data and start messages of one sector task, to tid (task number task),
// packed from the data set in force, the sector's (psect.cpp calls it).
void send_sector_messages(int tid, int task, const short* tree);

// --- sector jobs (psect.cpp) -----------------------------------------------------------------
void send_reduced_data_to_slaves();
bool sending_sector();                    // the data being packed are a sector's
void pack_sector_head();                  // the two scores after the kind
void unpack_sector_head(struct msg_in& in);
void pack_sector_tail();                  // minima, cost vectors, sets and the whole tree's maps
void unpack_sector_tail(struct msg_in& in);
// A task of a sector job: its trees (and for exclusive sectors its best tree
// collapsed outside the sector) as trees of the whole data.
void psect_pack_results();
int psect_whole_nodes();
void psect_tree_to_whole(const short* tree, int collapse, std::vector<short>& out);
// combined = base with the resolution of the sector in sector_tree grafted in.
void replace_sector_resolution(short* combined, const short* base, const short* sector_tree);

// --- the slave's runtime (slave.cpp) -------------------------------------------------------
int slave_master_kills_me();
int have_some_intrupt();
void send_info_to_dad();
int set_parallel_return();
void send_results_back();
void set_parallel_return_to_txt();
void receive_replacement_trees();
void set_inc_values_parallel(double score);
void set_inc_numrearrangs_parallel();
void run_parallel_tbr();
bool parallel_tbr_aborted();              // the last parallel TBR of this task was interrupted
void clean_aborted_pswap(int seconds);    // "cleansig" after it
void pvm_handle_totcpus();
void set_disk_data_here();
void stop_slave_jobs(int internal, int word);
void slave_refuses_data(const char* what);
// The line that opens a task's text when it could not take its data; the
// parent finds it among the lines returned and reports the task.
inline constexpr const char DATA_REFUSAL[] = "Error receiving data from master:";
void end_parallel_session();             // a master's session ends: its jobs end with it
// Control words 9, 10 and 11 (trees, variables) are answered by the parts
// that own those messages; until they are set, the words are read and dropped.
extern void (*answer_send_trees)();
extern void (*answer_set_vars)(struct msg_in& in);
extern void (*answer_get_var)(struct msg_in& in);

// --- variables of the tasks (slavevars.cpp) ------------------------------------------------
void slavegetcom();
void slavesetcom();
void slavevars_startup();                 // the task's answers to control words 10 and 11

// --- collecting results (results.cpp) ------------------------------------------------------
void retrieve_parallel_results();
void get_results_from_job(parallel_job_rec& job, int stop_first, int may_grow);
void clean_extra_sigs();
void retrieve_textbufs();
// Automatic tree groups of received trees: tree in group g only; group g
// named and defined; the trees held before in group g ("PreviousTrees"), the
// groups after it undefined.
void set_only_group(int tree, int g);
void name_group(int g, const char* name);
void group_previous_trees(int g, int trees_before);

// --- the trees of running tasks (spy.cpp) ----------------------------------------------------
void spy_trees();                         // "dido spy"
void spy_startup();                       // the task's answer to control word 9; the master's autosave

// Reads one status report (tag 10) from the receive buffer into a monitor record.
void unpack_status_report(struct msg_in& in, task_monitor_rec& r);
