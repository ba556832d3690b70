// The guard around script code: exceptions of library functions cross to
// the jump point, faults say on which side of the boundary they came, and
// the jump chain belongs to the thread that set it (a worker thread never
// finds the command loop's jump point).
#include "cscript/guard.h"
#include <csignal>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {
struct probe {
    int depth_inside = -1;
    int depth_on_worker = -1;
    bool worker_caught = false;
};

void from_worker(void* p)
{
    probe& r = *static_cast<probe*>(p);
    r.depth_inside = protected_depth();
    std::thread worker([&r] {
        r.depth_on_worker = protected_depth();
        // no jump point on this thread: the exception passes as usual
        try {
            guarded([]() -> int { throw std::runtime_error("worker"); });
        } catch (const std::runtime_error&) {
            r.worker_caught = true;
        }
    });
    worker.join();
}

void library_throws(void*)
{
    guarded([] { throw std::runtime_error("library"); });
}

void fault_in_script(void*) { raise(SIGFPE); }

void fault_in_library(void*)
{
    guarded([] { raise(SIGFPE); });
}
}  // namespace

TEST(Guard, JumpChainIsThreadLocal)
{
    probe r;
    run_protected(from_worker, &r);
    EXPECT_EQ(r.depth_inside, 1);
    EXPECT_EQ(r.depth_on_worker, 0);
    EXPECT_TRUE(r.worker_caught);
    EXPECT_EQ(protected_depth(), 0);
}

TEST(Guard, LibraryExceptionReachesTheJumpPoint)
{
    EXPECT_THROW(run_protected(library_throws, nullptr), std::runtime_error);
    EXPECT_EQ(protected_depth(), 0);
}

TEST(Guard, FaultsSayWhereTheyCame)
{
    struct side {
        void (*fn)(void*);
        bool in_library;
    };
    for (side s : {side{fault_in_script, false}, side{fault_in_library, true}}) {
        try {
            run_protected(s.fn, nullptr);
            ADD_FAILURE() << "no fault";
        } catch (const script_fault& f) {
            EXPECT_EQ(f.signal, SIGFPE);
            EXPECT_EQ(f.in_library, s.in_library);
        }
    }
    EXPECT_EQ(protected_depth(), 0);
}
