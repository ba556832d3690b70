#include "shell/arena.h"
#include "shell/typo.h"
#include "data/data.h"
#include "support.h"

TEST_F(ShellTest, AllocationsAreAlignedAndReleasedAfterACommand)
{
    char* start = losegis();
    EXPECT_EQ(loram(0), start);
    loram(1);
    EXPECT_EQ(losegis(), start + 8);
    char* hi = hisegis();
    hiram(9);
    EXPECT_EQ(hisegis(), hi - 16);
    EXPECT_STREQ(ram_check(), "");
    ram_refresh();
    EXPECT_EQ(losegis(), start);
    EXPECT_EQ(hisegis(), hi);
}

TEST_F(ShellTest, LocksNestAndWipingReleasesLaterLocks)
{
    int a = 0, b = 0;
    char* before = losegis();
    loram(64);
    lockram(&a);
    loram(64);
    lockram(&b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    ram_refresh();
    EXPECT_EQ(losegis(), before + 128);
    EXPECT_STREQ(ram_check(), "");
    wipetag(&a);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(losegis(), before);
    wipetag(&b);  // already released: nothing happens
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(ShellTest, LockErrors)
{
    static int tags[MAXLOCKS + 1];
    for (int i = 0; i < MAXLOCKS; ++i) lockram(&tags[i]);
    EXPECT_TRUE(fails([] { lockram(&tags[MAXLOCKS]); }));
    EXPECT_EQ(num_locks, MAXLOCKS);
    wipetag(&tags[0]);
    EXPECT_TRUE(fails([] { lockram(nullptr); }));
    int x = 0, y = 0;
    lockram(&x);
    static int* stolen = &y;
    y = x;  // a tag that another entry owns
    EXPECT_TRUE(fails([] { freelock(stolen); }));
    EXPECT_STREQ(ram_check(), "");
    wipetag(&x);
}

TEST_F(ShellTest, MarksOutsideTheFreeRangeAreRefused)
{
    char* mark = losegis();
    loram(32);
    EXPECT_TRUE(fails([] { loset(losegis() + 64); }));
    loset(mark);
    EXPECT_EQ(losegis(), mark);
    int t = 0;
    loram(8);
    lockram(&t);
    EXPECT_TRUE(fails([&] { loset(mark); }));  // below the floor
    wipetag(&t);
}

TEST_F(ShellTest, ExhaustedArenaNamesTheCommand)
{
    current_command = "mult";
    std::string out = captured([] { EXPECT_TRUE(fails([] { loram(static_cast<uint32_t>(vailram() + 1)); })); });
    EXPECT_NE(out.find("mult - out of ram (change \"hold\" and/or \"mxram\")"), std::string::npos) << out;
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(ShellTest, TwoDimensionalArraysKeepTheirRowsWhenResized)
{
    void** a = loray(3, 4, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) static_cast<short*>(a[r])[c] = static_cast<short>(r * 10 + c);
    loralloc(a, 3, 4, 6, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<short*>(a[r])[c], r * 10 + c);
    locraso(a, 3, 5, 6, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<short*>(a[r])[c], r * 10 + c);
    locraso(a, 5, 2, 6, 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<short*>(a[r])[c], r * 10 + c);
    EXPECT_STREQ(ram_check(), "");
}

// A data set read again asks for an arena of the size it asked for before:
// that arena must count as big enough, or every read remakes it.
TEST_F(ShellTest, ArenaRemadeHoldsTheRoomItPromised)
{
    for (int typos = 0; typos < 2; ++typos) {
        if (typos) {
            alloc_needwunsch_mem(26, 26);
            lockram(&admit_typos);
        }
        uint64_t bytes = 20000000 + 8 * static_cast<uint64_t>(typos);
        ram_autoreset(bytes);
        EXPECT_EQ(vailram(), ram_room_after_reset(bytes));
        EXPECT_STREQ(ram_check(), "");
        // a block taken out (its locks go with it) and made the arena again
        uint64_t size = 0;
        char* block = ram_take_block(size);
        EXPECT_EQ(size, bytes);
        EXPECT_EQ(admit_typos, 0);
        ram_adopt_block(block, size);
        EXPECT_EQ(vailram(), ram_room_after_reset(bytes));
        EXPECT_STREQ(ram_check(), "");
    }
    wipetag(&admit_typos);
}

// Memory added at the high end under an earlier lock belongs to that lock:
// it outlives the command and later locks, and goes when the lock is wiped.
// It is refused while anything else holds memory at the high end.
TEST_F(ShellTest, MemoryAddedUnderAnEarlierLockGoesWithIt)
{
    int a = 0, b = 0, c = 0;
    char* ceiling = hisegis();
    loram(64);
    lockram(&a);
    loram(64);
    lockram(&b);
    EXPECT_EQ(hiram_under_lock(&c, 8), nullptr);  // not a lock
    char* p = static_cast<char*>(hiram_under_lock(&a, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, ceiling - 104);
    EXPECT_STREQ(ram_check(), "");
    ram_refresh();
    EXPECT_EQ(hisegis(), p);
    EXPECT_EQ(hiram_under_lock(&a, static_cast<uint32_t>(vailram() + 8)), nullptr);  // no room
    hiram(8);
    EXPECT_EQ(hiram_under_lock(&a, 8), nullptr);  // a request of the command lies below it
    ram_refresh();
    hiram(8);
    lockram(&c);
    EXPECT_EQ(hiram_under_lock(&a, 8), nullptr);  // and so does memory of a later lock
    EXPECT_NE(hiram_under_lock(&c, 8), nullptr);  // the top lock may grow
    EXPECT_STREQ(ram_check(), "");
    wipetag(&b);
    EXPECT_EQ(hisegis(), p);
    EXPECT_STREQ(ram_check(), "");
    wipetag(&a);
    EXPECT_EQ(hisegis(), ceiling);
    EXPECT_STREQ(ram_check(), "");
}
