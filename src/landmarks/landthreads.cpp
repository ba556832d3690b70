// The landmark worker threads: how many to use ("lmark threads"), the pool
// that runs one pass of landmark optimization over them, and its start and
// stop ("lmark xthreads", the release of the search memory). A pass hands
// every thread the same job with its index; the job writes only its own
// records and work area, so the pool needs no lock per point. Nothing a
// thread does reaches the output: warnings are left in the records and
// printed by the command thread after the pass.
#include "landmarks/landthreads.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The pool. A pass raises `pass` and wakes every thread; each runs the job
// once with its index and counts itself out of `running`; the command thread
// waits until that is 0. `leave` ends the threads, which are then joined.
struct land_pool {
    std::mutex tlock;
    std::condition_variable wake, done;
    std::vector<std::thread> threads;
    unsigned pass = 0;
    int running = 0;
    int started = 0;
    bool leave = false;
    bool failed = false;       // a job threw: the pass is reported as failed
    land_job job = nullptr;
    ~land_pool();
};

land_pool& pool()
{
    static land_pool p;
    return p;
}

void landmark_thread_main(int k)
{
    in_land_worker = true;
    land_pool& P = pool();
    std::unique_lock<std::mutex> lock(P.tlock);
    ++P.started;
    P.done.notify_all();
    unsigned seen = P.pass;
    for (;;) {
        P.wake.wait(lock, [&] { return P.leave || P.pass != seen; });
        if (P.leave) return;
        seen = P.pass;
        land_job job = P.job;
        lock.unlock();
        bool ok = true;
        try {
            job(k);
        } catch (...) {
            ok = false;
        }
        lock.lock();
        if (!ok) P.failed = true;
        if (--P.running == 0) P.done.notify_all();
    }
}

// Stops and joins every thread of the pool (also those of a start that failed).
void stop_pool()
{
    land_pool& P = pool();
    {
        std::lock_guard<std::mutex> lock(P.tlock);
        P.leave = true;
    }
    P.wake.notify_all();
    for (std::thread& t : P.threads)
        if (t.joinable()) t.join();
    P.threads.clear();
    P.leave = false;
    P.started = 0;
    threads_are_up = 0;
}

// Threads still up when the program ends are stopped and joined.
land_pool::~land_pool()
{
    if (!threads.empty()) stop_pool();
}

} // namespace

int recommended_land_threads(int cpus)
{
    if (cpus >= 4) {
        int n = 3 * cpus / 4;
        return n > 10 ? 10 : n;
    }
    return cpus;
}

void set_threads_to_use()
{
    // a resampling run keeps the count of its first search
    if (use_permanent_threads || (jaking && threads_are_up)) return;
    if (!actlandnc) {
        threads_to_use = 0;
        return;
    }
    if (user_land_threads < 0) {
        if (iamslave) {
            user_land_threads = 1;
        } else {
            int c = give_nprocs();
            int n = recommended_land_threads(c);
            if (!noted_land_threads) {
                char text[300];
                snprintf(text, sizeof text,
                         "Note: setting number of threads to %i (i.e. the recommended number\nfor %i CPUs). This can be "
                         "changed with \"lmark threads N\".\n",
                         n, c);
                joinem(text);
                noted_land_threads = 1;
            }
            user_land_threads = n;
        }
    }
    // one thread is the command thread's work done elsewhere: serial
    threads_to_use = user_land_threads >= 2 ? user_land_threads : 0;
}

std::function<void()> read_land_threads(bool permanent)
{
    if (jaking) errmsg("Can't change nr. of threads for landmark searches in this context");
    if (permanent) {
        if (isdigit(peep()) || peep() == '*') errmsg("Cannot change number of threads; use \"lmark noxthread\" before");
        return [] {
            if (user_land_threads < 2) joinem("Landmark searches will be done serially (i.e. on a single processor)\n");
            else myp("Landmark searches will use %i threads\n", user_land_threads);
        };
    }
    if (peep() == '*') {
        gtnb();
        return [] {
            wipetag(&schtag);
            int c = give_nprocs();
            user_land_threads = c < LAND_MAX_THREADS ? c : LAND_MAX_THREADS;
            if (user_land_threads <= 1) {
                user_land_threads = 0;
                joinem("Landmark searches done serially (i.e. a single processor is available)\n");
            } else myp("Landmark searches will use %i threads (i.e. one per CPU)\n", user_land_threads);
        };
    }
    int n = isdigit(peep()) ? gtnu() : -1;
    if (n < 0 || n > LAND_MAX_THREADS)
        errmsg("Give number of threads for landmark\nsearches (2-32, 0 to disable multithreading)");
    return [n] {
        wipetag(&schtag);
        int c = give_nprocs();
        if (n > c) {
            char text[300];
            snprintf(text, sizeof text,
                     "You requested %i threads for landmark searches,\nbut only %i CPUs are available\nThis will produce a "
                     "degraded performance.\n",
                     n, c);
            warnem(text);
        }
        if (n >= 2) {
            user_land_threads = n;
            myp("Landmark searches will use %i threads\n", n);
        } else {
            user_land_threads = 0;
            joinem("Landmark searches will be done serially (i.e. on a single processor)\n");
        }
    };
}

void launch_threads_only()
{
    if (use_permanent_threads) return;
    set_threads_to_use();
    start_land_pool(threads_to_use);
}

void start_land_pool(int count)
{
    if (threads_are_up || count <= 0) return;
    land_pool& P = pool();
    for (int i = 0; i < count; ++i) {
        if (i >= LAND_MAX_THREADS) {
            stop_pool();
            myerr("Sorry, cannot begin more than %i threads", LAND_MAX_THREADS);
        }
        try {
            P.threads.emplace_back(landmark_thread_main, i);
        } catch (...) {
            // the threads already made are stopped: none of them may wait
            // for passes of a pool that is not up
            stop_pool();
            myerr("Sorry, creation of thread %i failed", i);
        }
    }
    std::unique_lock<std::mutex> lock(P.tlock);
    P.done.wait(lock, [&] { return P.started == count; });
    threads_are_up = 1;
}

void kill_all_threads_now()
{
    if (!threads_are_up && pool().threads.empty()) return;
    stop_pool();
}

void kill_land_threads()
{
    if (use_permanent_threads || jaking) return;
    kill_all_threads_now();
}

void land_pool_pass(land_job job)
{
    land_pool& P = pool();
    {
        std::lock_guard<std::mutex> lock(P.tlock);
        P.job = job;
        P.failed = false;
        P.running = static_cast<int>(P.threads.size());
        ++P.pass;
    }
    P.wake.notify_all();
    bool failed;
    {
        std::unique_lock<std::mutex> lock(P.tlock);
        P.done.wait(lock, [&] { return P.running == 0; });
        failed = P.failed;
        P.job = nullptr;
    }
    if (failed) {
        kill_all_threads_now();
        errmsg("A landmark worker thread failed; its pass was abandoned");
    }
}

int land_pool_size() { return static_cast<int>(pool().threads.size()); }

void handle_permanent_threads(const char* word)
{
    if (word[0] == 'x') {
        if (use_permanent_threads) {
            myp("%i threads are already up\n", threads_to_use);
            return;
        }
        launch_threads_only();
        use_permanent_threads = 1;
        myp("Starting %i threads and keeping them always up\n", threads_are_up ? threads_to_use : 0);
        return;
    }
    if (use_permanent_threads) {
        use_permanent_threads = 0;
        kill_land_threads();
        joinem("Putting all threads down (invoked only when needed)\n");
    } else joinem("All threads down already (invoke only when needed)\n");
}
