// libFuzzer harness of the messages of the parallel mode. A master reads a
// small data set with settings, groups, constraints and trees and sends a task
// its data and start messages over the in-process transport; each input then
// changes those messages item by item (a value replaced, an item dropped or
// its type changed, the message cut short), and a fresh task receives them:
// it must refuse them or hold data on which two searches run. The same input
// changes a task's results message, which the master's "get" must refuse or
// store as trees of its data.
#include "data/data.h"
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "parallel/transport_memory.h"
#include "program/startup.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "trees/trees_state.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kData =
    "xread 10 8\n"
    "t0 0000000000\nt1 1100000000\nt2 1111000000\nt3 1111110[01]00\n"
    "t4 1111111100\nt5 11111?1111\nt6 0011001100\nt7 0101010101\n;\n"
    "ccode + 1 ] 2 /3 4; cnames {0 first zero one; ; agroup =1 (pair) t0 t1;\n"
    "force +[ t0 t1 ]; rseed 3; mult 1;\n";
constexpr const char* kSearchTwice = "mult = tbr hold 10 replications 2; bbreak = spr;";

std::vector<memory_item> data_items, start_items, results_items;
int task_tid = 0;

void fresh_program()
{
    release_parallel_buffers();
    reset_program_state();
    start_subsystems();
    pvm_transport = &memory_transport;
    memory_reset(1);
    vukpivot_init();
    initialize_winbufsiz(200);
    screen_width = 100000;
    breakable = 0;
    silent = 7;
    mytimeout = 5;
}

void run_commands(const char* text)
{
    try {
        vukpivot(text);
    } catch (vuk_exit&) {
    }
}

// A master holding the data set and a job of one task.
parallel_job_rec& master_with_one_task()
{
    fresh_program();
    run_commands(kData);
    parallel_job_rec& job = joblist[0];
    memset(&job, 0, sizeof job);
    job.active = 1;
    job.taxa = nt;
    strcpy(job.name, "j");
    job.tasks = 1;
    job.tids[0] = memory_add_task(memory_master_tid, 0);
    jobsdone = 1;
    return job;
}

void build_messages()
{
    parallel_job_rec& job = master_with_one_task();
    task_tid = job.tids[0];
    curjob = &job;
    static char insts[] = "mult 1; return;;";
    parallel_insts = insts;
    strcpy(mastername, "host0");
    ramneeded = 8 << 20;
    numtreesels = 0;
    srctrees = static_cast<unsigned char*>(calloc(static_cast<size_t>(trees_in_mem) + 1, 1));
    distribute_trees(1);
    send_data_to_slaves();
    free(srctrees);
    data_items = memory_take(task_tid, memory_master_tid, tag_data);
    start_items = memory_take(task_tid, memory_master_tid, tag_start);
    // a task's results: its trees and a line of text
    memory_become(task_tid);
    iamslave = 1;
    mydadid = memory_master_tid;
    received_all_data = 1;
    slave_initial_nt = nt;
    returntxt = 1;
    pvm_transport->initsend(0);
    pk_int(1);
    pk_int(1);
    pk_int(0);
    pk_int(1);
    pk_double(6);
    pk_int(trees_in_mem);
    for (int t = 0; t < trees_in_mem; ++t) pk_shorts(mem_tree[t], nodz);
    pk_int(1);
    pk_text("a line", 6);
    pvm_transport->send(memory_master_tid, tag_results);
    results_items = memory_take(memory_master_tid, task_tid, tag_results);
    if (data_items.empty() || start_items.empty() || results_items.empty()) abort();
}

// Changes items as the input says: per 4 bytes, an operation, a place and a value.
std::vector<memory_item> changed(std::vector<memory_item> items, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 4 <= size && !items.empty(); i += 4) {
        size_t at = (static_cast<size_t>(data[i + 1]) << 8 | data[i + 2]) % items.size();
        uint8_t v = data[i + 3];
        switch (data[i] % 6) {
        case 0: items[at].bits = v; break;
        case 1: items[at].bits = ~static_cast<uint64_t>(0) - v; break;
        case 2: items[at].bits ^= static_cast<uint64_t>(1) << (v % 64); break;
        case 3: items.erase(items.begin() + static_cast<long>(at)); break;
        case 4: items[at].type = static_cast<pvm_item>(v % 6); break;
        case 5: items.resize(at); break;
        }
    }
    return items;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string dir = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    dir += "/vuk_fuzz_XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str())) abort();
    set_dabinname("vuk");
    build_messages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t half = size / 2 / 4 * 4;
    // the task's side
    fresh_program();
    iamslave = 1;
    inbground = 1;
    int tid = memory_add_task(memory_master_tid, 0);
    memory_put(memory_master_tid, tid, tag_data, changed(data_items, data, half));
    memory_put(memory_master_tid, tid, tag_start, changed(start_items, data + half, size - half));
    memory_become(tid);
    try {
        slave_receive_data_and_settings();
        iamslave = 0;                     // the data are in: searches run as in any process
        if (!slave_in_error) run_commands(kSearchTwice);
    } catch (vuk_exit&) {
    }
    // the master's side
    parallel_job_rec& job = master_with_one_task();
    memory_put(job.tids[0], memory_master_tid, tag_results, changed(results_items, data, size));
    try {
        if (safecall([] { get_results_from_job(joblist[0], 0, 1); })) run_commands(kSearchTwice);
    } catch (vuk_exit&) {
    }
    return 0;
}
