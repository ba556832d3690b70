// Parallel-mode hooks called by the shell; inert until the parallel mode exists.
// The task bodies that never return end the process: with no virtual machine
// there is no parent to serve.
#include "parallel/parallel.h"
#include "shell/errors.h"

void pvm_handle_totcpus() { throw vuk_exit{255}; }
void set_disk_data_here() { throw vuk_exit{255}; }
void set_parallel_return() {}
void receive_data_and_settings() { throw vuk_exit{255}; }
void run_parallel_tbr() {}
int master_kills_me() { return 0; }
void receive_replacement_trees() {}
void stop_parallel_jobs(int, int) {}
void send_results_back() {}
void set_parallel_return_to_txt() {}
void exit_parallel_mode() {}
void set_parallel_mem() {}
