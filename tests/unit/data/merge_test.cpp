// "dmerge" reads its input files on a data set of its own: whatever goes wrong
// in any file, the data in memory (cells, names, the arena's locks and what
// the shell keeps with the data) are as they were.
#include "data/merge.h"
#include "data_support.h"
#include <fstream>

namespace {

void write(const char* name, const char* text)
{
    std::ofstream(name) << text;
}

struct held_view {
    int taxa, chars, locks_top;
    std::vector<std::string> names;
    std::vector<uint32_t> cells;
    const void *records, *names_at, *alignment;
    int data_lock, tree_lock;
    bool operator==(const held_view&) const = default;
};

held_view view()
{
    held_view v{nt, nc, 0, {}, {}, charcodes, taxname, cellcost, datonlytag, datatag};
    v.locks_top = datatag;
    for (int t = 0; t < nt; ++t) v.names.push_back(taxname[t]);
    for (int t = 0; t < nt; ++t)
        for (int c = 0; c < nc; ++c) v.cells.push_back(cellof(t, c));
    return v;
}

}  // namespace

TEST_F(ShellTest, FailedMergeLeavesTheDataAsTheyWere)
{
    ScratchDir scratch;
    scratch.enter("merge");
    write("a.vuk", "xread 3 4\nt1 012\nt2 110\nt3 000\nt4 111\n;\nccode +0;\n");
    write("b.vuk", "xread 2 5\nt3 01\nt4 10\nt5 11\nt6 00\nt7 01\n;\n");
    write("cut.vuk", "xread 2 4\nt3 01\nt4 1");
    write("twice.vuk", "xread 1 4 a 0 b 1 c 0 d 1;\nxread 1 4 a 0 b 1 c 0 d 1;\n");
    write("none.vuk", "ccode +0;\n");
    admit_typos = 1;                      // the alignment matrix is kept with the data
    ASSERT_TRUE(read_text("2 6 p 00 q 01 r 10 s 11 u 0? v ?1;"));
    ASSERT_NE(cellcost, nullptr);
    const held_view before = view();
    for (const char* args : {"out a.vuk cut.vuk ;", "out a.vuk b.vuk twice.vuk ;", "out b.vuk none.vuk ;",
                             "out a.vuk missing.vuk ;", "out ;"}) {
        init_input_stack(args);
        EXPECT_TRUE(fails([] { xmergecom(); })) << args;
        ram_refresh();
        EXPECT_STREQ(ram_check(), "") << args;
        EXPECT_TRUE(view() == before) << args;
        EXPECT_EQ(logfile, stderr) << args;
    }
    scratch.leave();
}
