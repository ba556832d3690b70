// The landmark worker threads: their count, the pool and one pass over it.
#pragma once
#include <functional>

constexpr int LAND_MAX_THREADS = 32;

// The job of one pass: run by every thread of the pool with its index.
using land_job = void (*)(int k);

int recommended_land_threads(int cpus); // the automatic count for that many processors
void set_threads_to_use();              // decides threads_to_use for the data packed
// "lmark threads": reads and checks the count (permanent: the threads will be
// up for good when it runs) and returns what sets it.
std::function<void()> read_land_threads(bool permanent);
void handle_permanent_threads(const char* word);   // "lmark xthreads" / "noxthreads"
void launch_threads_only();             // starts the pool with the count decided (unless permanent)
void start_land_pool(int count);        // starts count threads, if the pool is down
void kill_land_threads();               // stops the pool unless permanent or resampling
void kill_all_threads_now();            // stops the pool whatever the settings
void land_pool_pass(land_job job);      // runs job(k) on every thread and waits for all
int land_pool_size();                   // threads in the pool
