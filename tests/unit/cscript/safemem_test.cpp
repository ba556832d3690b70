// Tracked memory of C scripts: the slot table against a plain model of which
// slots hold blocks, the refusal of blocks not handed out, and layers.
#include "cscript/cscript.h"
#include "cscript/safemem.h"
#include "support.h"
#include <random>
#include <set>

// The system allocator counts what it holds (not under the sanitizers, whose
// allocator keeps its own books).
#if defined(__SANITIZE_ADDRESS__)
#define VUK_PLAIN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUK_PLAIN_MALLOC 0
#endif
#endif
#ifndef VUK_PLAIN_MALLOC
#define VUK_PLAIN_MALLOC 1
#include <malloc.h>
#endif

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

// The room at heap addresses after random allocations, reallocations and
// frees, against a plain model: an address is in a block held (up to the
// block's end; its header, with tracking, is outside it), else freed when the
// latest event that covered it gave a block back, else outside the script's
// memory.
static void check_rooms_against_a_model(size_t header, unsigned seed)
{
    struct event {
        char* start;                      // the block as the script sees it
        size_t size;
        bool freed;
    };
    std::vector<event> events;
    std::vector<std::pair<char*, size_t>> held;
    std::mt19937 rng(seed);
    auto give_back = [&](size_t i) {
        events.push_back({held[i].first, held[i].second, true});
        held.erase(held.begin() + static_cast<long>(i));
    };
    for (int step = 0; step < 300; ++step) {
        unsigned r = rng() % 4;
        if (held.empty() || r < 2) {
            size_t size = 1 + rng() % 300;
            char* p = static_cast<char*>(script_malloc(size));
            held.emplace_back(p, size);
            events.push_back({p, size, false});
        } else if (r == 2) {
            size_t i = rng() % held.size();
            size_t size = 1 + rng() % 600;
            char* old = held[i].first;
            give_back(i);
            char* p = static_cast<char*>(script_realloc(old, size));
            held.emplace_back(p, size);
            events.push_back({p, size, false});
        } else {
            size_t i = rng() % held.size();
            char* p = held[i].first;
            give_back(i);
            script_free(p);
        }
    }
    auto expected = [&](char* a) -> script_room {
        for (const auto& [start, size] : held)
            if (a >= start - header && a <= start + size)
                return a < start ? script_room{0, room_kind::outside}
                                 : script_room{static_cast<size_t>(start + size - a), room_kind::block};
        for (size_t k = events.size(); k-- > 0;) {
            const event& e = events[k];
            if (a >= e.start - header && a < e.start + e.size) {
                if (e.freed) return {0, room_kind::freed};
                break;
            }
        }
        return {0, room_kind::outside};
    };
    for (const event& e : events)
        for (char* a : {e.start - header, e.start - 1, e.start, e.start + e.size / 2, e.start + e.size - 1,
                        e.start + e.size, e.start + e.size + 1}) {
            script_room want = expected(a), got = room_at(a);
            ASSERT_EQ(got.kind, want.kind) << static_cast<void*>(a);
            ASSERT_EQ(got.bytes, want.bytes) << static_cast<void*>(a);
        }
    for (const auto& [start, size] : held) script_free(start);
}

TEST_F(SafeMemTest, RoomsOfBlocksAndFreedMemoryAgainstAModel)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        check_rooms_against_a_model(sizeof(int64_t), seed);
        free_all_safe_mem(1);
        initialize_safe_mem();
    }
}

TEST_F(SafeMemTest, WithoutTrackingRoomsOfBlocksAndFreedMemoryAgainstAModel)
{
    free_all_safe_mem(1);
    safe_pico_mem = 0;
    initialize_safe_mem();
    for (unsigned seed : {4u, 5u}) {
        check_rooms_against_a_model(0, seed);
        free_all_safe_mem(1);
        initialize_safe_mem();
    }
    safe_pico_mem = 8;
    initialize_safe_mem();
}

// The budget counts what blocks cost the process, not only the bytes asked
// for: against the allocator's own count of the bytes it holds, many small
// blocks cost no more than the budget says (and not far less).
#if VUK_PLAIN_MALLOC
TEST_F(SafeMemTest, TheBudgetCountsWhatSmallBlocksCost)
{
    for (size_t size : {size_t(1), size_t(10), size_t(100)}) {
        free_all_safe_mem(1);
        initialize_safe_mem();
        const size_t held_before = mallinfo2().uordblks;
        const size_t cost_before = safe_mem_live_cost();
        std::vector<void*> blocks;
        for (int i = 0; i < 20000; ++i) blocks.push_back(script_malloc(size));
        const size_t held = mallinfo2().uordblks - held_before;
        const size_t counted = safe_mem_live_cost() - cost_before;
        const size_t blocks_held = held - blocks.capacity() * sizeof(void*);
        // (what earlier tests in the process left may add a chunk or two of
        // the allocator's own to the window: a little slack, far below the
        // 20,000 blocks' own cost)
        EXPECT_GE(counted + 1024, blocks_held) << size;
        EXPECT_LE(counted, 2 * blocks_held) << size;
        // given back, the blocks leave only the records of the memory freed
        for (void* p : blocks) script_free(p);
        EXPECT_LT(safe_mem_live_cost(), counted) << size;
    }
}
#endif

// A block just under the budget leaves room for a few small blocks only:
// each costs its chunk and its record, not the ten bytes asked for.
TEST_F(SafeMemTest, SmallBlocksReachTheBudget)
{
    void* big = script_malloc(SCRIPT_MEMORY_LIMIT - 4096);
    ASSERT_TRUE(big);
    int small = 0;
    while (small < 4096 && !fails([] { script_malloc(10); })) ++small;
    EXPECT_GT(small, 0);
    EXPECT_LE(small, static_cast<int>(4096 / script_block_cost(10)));
    script_freeall();
    EXPECT_LT(safe_mem_live_cost(), 4096u * small);
}
