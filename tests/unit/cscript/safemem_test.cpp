// Tracked memory of C scripts: the slot table against a plain model of which
// slots hold blocks, the refusal of blocks not handed out, and layers.
#include "cscript/cscript.h"
#include "cscript/safemem.h"
#include "support.h"
#include <random>
#include <set>

struct SafeMemTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        safe_pico_mem = 8;
        initialize_safe_mem();
    }
    void TearDown() override
    {
        free_all_safe_mem(1);
        safe_pico_mem = 5000;
        ShellTest::TearDown();
    }
    static long long slot_of(void* p) { return *(static_cast<long long*>(p) - 1); }
};

TEST_F(SafeMemTest, SlotsAreTakenLowestFirstAgainstAModel)
{
    std::mt19937 rng(7);
    std::vector<void*> held;
    std::set<long long> used;
    for (int step = 0; step < 400; ++step) {
        if (held.empty() || (rng() % 3 && held.size() < 12)) {
            void* p = script_malloc(16);
            long long lowest = 0;
            while (used.count(lowest)) ++lowest;
            long long expect = lowest < 8 ? lowest : -1;
            ASSERT_EQ(slot_of(p), expect);
            if (expect >= 0) used.insert(expect);
            held.push_back(p);
        } else {
            size_t i = rng() % held.size();
            used.erase(slot_of(held[i]));
            script_free(held[i]);
            held.erase(held.begin() + static_cast<long>(i));
        }
        ASSERT_EQ(safe_mem_free_slot_count(), 8 - static_cast<int>(used.size()));
        ASSERT_EQ(safe_mem_live_blocks(), held.size());
    }
}

TEST_F(SafeMemTest, FreeAcceptsOnlyLiveBlocks)
{
    char* p = static_cast<char*>(script_malloc(10));
    script_free(p);
    EXPECT_TRUE(fails([&] { script_free(p); }));
    char local[32];
    EXPECT_TRUE(fails([&] { script_free(local + 8); }));
    EXPECT_TRUE(fails([&] { script_realloc(local + 8, 4); }));
    script_free(nullptr);
}

TEST_F(SafeMemTest, ReallocKeepsItsSlotAndLayersFreeFromTheirTagUp)
{
    void* a = script_malloc(8);
    long long slot = slot_of(a);
    a = script_realloc(a, 4000);
    EXPECT_EQ(slot_of(a), slot);
    EXPECT_EQ(script_tagmem(), 1);
    void* b = script_calloc(4, 4);
    EXPECT_EQ(static_cast<int*>(b)[3], 0);
    EXPECT_EQ(script_tagmem(), 2);
    script_malloc(8);
    script_freetag(1);
    EXPECT_EQ(safe_mem_live_blocks(), 1u);
    EXPECT_EQ(script_tagmem(), 1);
    script_freeall();
    EXPECT_EQ(safe_mem_live_blocks(), 0u);
    EXPECT_EQ(safe_mem_free_slot_count(), 8);
}

// With tracking off the blocks are the system's own, but a second free (or
// a made-up pointer) still ends the script rather than the session.
TEST_F(SafeMemTest, WithoutTrackingASecondFreeIsStillRefused)
{
    free_all_safe_mem(1);
    safe_pico_mem = 0;
    initialize_safe_mem();
    char* p = static_cast<char*>(script_malloc(10));
    char* q = static_cast<char*>(script_calloc(2, 8));
    q = static_cast<char*>(script_realloc(q, 4000));
    ASSERT_TRUE(p && q);
    script_free(p);
    EXPECT_TRUE(fails([&] { script_free(p); }));
    EXPECT_TRUE(fails([&] { script_realloc(p, 4); }));
    char local[32];
    EXPECT_TRUE(fails([&] { script_free(local + 8); }));
    EXPECT_EQ(script_realloc(q, 0), nullptr);
    EXPECT_TRUE(fails([&] { script_free(q); }));
    script_free(nullptr);
    free_all_safe_mem(1);
    safe_pico_mem = 8;
    initialize_safe_mem();
}

TEST_F(SafeMemTest, BlocksBeyondTheSlotsAreFreedAtTheEndOfTheRun)
{
    for (int i = 0; i < 20; ++i) script_malloc(32);
    EXPECT_EQ(safe_mem_free_slot_count(), 0);
    EXPECT_EQ(safe_mem_live_blocks(), 20u);
    free_all_safe_mem(1);
    EXPECT_EQ(safe_mem_live_blocks(), 0u);
    initialize_safe_mem();
}

TEST_F(SafeMemTest, MemoryBeyondTheLimitEndsTheScript)
{
    EXPECT_TRUE(fails([] { script_malloc(SCRIPT_MEMORY_LIMIT + 1); }));
    EXPECT_TRUE(fails([] { script_calloc(SCRIPT_MEMORY_LIMIT, 2); }));
}
