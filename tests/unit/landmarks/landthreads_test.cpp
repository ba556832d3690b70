// The landmark thread count follows the processors this process may run on
// (the automatic count and the warning of "lmark threads" both read it).
#include "landmarks/landthreads.h"
#include "support.h"
#include <sched.h>

namespace {

struct LandthreadsTest : ShellTest {};

TEST_F(LandthreadsTest, TheProcessorCountFollowsTheAffinity)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(give_nprocs(), 1);
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_EQ(give_nprocs(), CPU_COUNT(&saved));
}

} // namespace
