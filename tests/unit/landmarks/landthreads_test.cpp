// The landmark thread count follows the processors this process may run on
// (the automatic count and the warning of "lmark threads" both read it), and
// so do the expression "cpus" and the answer of a "just_numprocs" task: one
// count for all.
#include "landmarks/landthreads.h"
#include "parallel/parallel.h"
#include "parallel/protocol.h"
#include "parallel/transport_memory.h"
#include "shell/util.h"
#include "support.h"
#include <sched.h>

namespace {

struct LandthreadsTest : ShellTest {};

// Pins the calling thread to the first processor it may use while the
// object lives.
struct one_processor {
    cpu_set_t saved;
    one_processor()
    {
        EXPECT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
        int first = 0;
        while (!CPU_ISSET(first, &saved)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~one_processor() { sched_setaffinity(0, sizeof saved, &saved); }
};

TEST_F(LandthreadsTest, TheProcessorCountFollowsTheAffinity)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    {
        one_processor pin;
        EXPECT_EQ(give_nprocs(), 1);
    }
    EXPECT_EQ(give_nprocs(), CPU_COUNT(&saved));
}

TEST_F(LandthreadsTest, AJustNumprocsTaskAnswersTheSameCount)
{
    pvm_transport = &memory_transport;
    memory_reset(1);
    int task = memory_add_task(memory_master_tid, 0);
    memory_become(task);
    {
        one_processor pin;
        EXPECT_THROW(pvm_handle_totcpus(), vuk_exit);
    }
    memory_become(memory_master_tid);
    std::vector<memory_item> answer = memory_take(memory_master_tid, task, tag_cpu_count);
    memory_reset(1);
    pvm_transport = &pvm_engine;
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(static_cast<int>(answer[0].bits), 1);
}

// Three quarters of the processors from 4 on, at most 10; all of them below 4.
TEST(LandThreads, TheAutomaticCountForEachNumberOfProcessors)
{
    const int cpus[] = {1, 2, 3, 4, 5, 6, 8, 12, 13, 14, 16, 64};
    const int threads[] = {1, 2, 3, 3, 3, 4, 6, 9, 9, 10, 10, 10};
    for (size_t i = 0; i < sizeof cpus / sizeof *cpus; ++i)
        EXPECT_EQ(recommended_land_threads(cpus[i]), threads[i]) << cpus[i] << " processors";
}

} // namespace
