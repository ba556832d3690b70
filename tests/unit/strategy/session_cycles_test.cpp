// A long session that reads data, searches, saves and reads its trees back
// again and again must hold no more open files and no more arena memory after
// the last cycle than after the first. VUK_CYCLES sets the number of cycles
// (a few dozen by default; thousands for a soak run).
#include "support.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

int open_files()
{
    int n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct session_state {
    int files;
    uint64_t ram;
    int locks;
    int trees;
};

session_state session_now() { return {open_files(), ram_in_use(), num_locks, trees_in_mem}; }

}  // namespace

TEST_F(ShellTest, RepeatedCyclesKeepFilesAndArenaUse)
{
    ScratchDir dir;
    dir.enter("cycles");
    FILE* f = fopen("m.xread", "w");
    ASSERT_TRUE(f);
    fputs("xread 8 7\na 00000000\nb 11000000\nc 11110000\nd 11111100\ne 11111111\nf 00110011\ng 01010101\n;\n"
          "proc/;\n",
          f);
    fclose(f);
    const char* cycle =
        "procedure m.xread; mult = replications 2 hold 10; tsave *t.tre; save; tsave /; tsave t_compact.tre; save; "
        "tsave /; tsave *open.tre; save 0; keep 0; procedure t.tre; shortread t_compact.tre; bbreak; nelsen; "
        "tsave /; export t.nex; procedure nosuchfile; ";
    int cycles = getenv("VUK_CYCLES") ? atoi(getenv("VUK_CYCLES")) : 30;
    silent = 7;
    vukpivot(cycle);
    session_state first = session_now();
    EXPECT_GT(first.trees, 0);
    for (int i = 1; i < cycles; ++i) vukpivot(cycle);
    session_state last = session_now();
    EXPECT_EQ(last.files, first.files);
    EXPECT_EQ(last.ram, first.ram);
    EXPECT_EQ(last.locks, first.locks);
    EXPECT_EQ(last.trees, first.trees);
    EXPECT_STREQ(ram_check(), "");
    dir.leave();
}
