// The memory of a data set against the estimate that its reading prints, and
// the snapshot of character settings ("ckeep", "ccode !") with the costs it
// keeps apart.
#include "data/costs.h"
#include "data_support.h"
#include "shell/commands.h"
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Bytes the data set holds in the arena: its low end up to its lock, and what
// was added at the high end under it.
uint64_t data_bytes()
{
    return static_cast<uint64_t>(lock_low_end(datonlytag) - lock_low_end(datonlytag - 1)) +
           static_cast<uint64_t>(lock_high_end(datonlytag - 1) - lock_high_end(datonlytag));
}

// Reads a matrix of 4 taxa and the given number of characters from a file
// (too long for a command text).
bool read_wide_matrix(int chars)
{
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("vuk_datamem_" + std::to_string(getpid()));
    {
        std::ofstream out(file);
        out << "xread " << chars << " 4\n";
        for (const char* name : {"a", "b", "c", "d"}) {
            out << name << ' ';
            for (int c = 0; c < chars; ++c) out << static_cast<char>('0' + (c + name[0]) % 3);
            out << '\n';
        }
        out << ";\n";
    }
    bool ok = read_file(file.string());
    std::filesystem::remove(file);
    // commands given later come from elsewhere than the data file, so that
    // their "ccode" does not take the snapshot
    strcpy(dataname, "wide matrix");
    return ok;
}

}  // namespace

// Many characters make the estimate's per-character terms count: the data set
// must fit what the estimate promises (its own margin included), and not by
// far less. The cost matrices of the snapshot are not among them.
TEST_F(ShellTest, DataTakeTheMemoryTheirEstimatePrints)
{
    for (int cell : {2, 4}) {
        celldim = cell;
        maxstate = 8 * cell;
        ASSERT_TRUE(read_wide_matrix(10000));
        uint64_t estimate = 0;
        captured([&] { estimate = datasize(); });
        EXPECT_LE(data_bytes(), estimate) << maxstate << " states";
        EXPECT_GE(data_bytes(), estimate * 9 / 10) << maxstate << " states";
        erase_data();
    }
}

// The snapshot keeps the matrices of the characters whose costs are not the
// default ones, also when it is taken after the data were read, and "ccode !"
// gives every character its kept costs back (the default ones when none were
// kept); the memory of the data grows by the kept matrices only.
TEST_F(ShellTest, SnapshotKeepsOnlyCostsThatDifferFromTheDefault)
{
    ASSERT_TRUE(read_wide_matrix(50));
    uint64_t bytes = data_bytes();
    auto run = [](const char* text) { EXPECT_FALSE(fails([&] { vukpivot(text); })) << text; };
    run("costs 3 7 = 0>1 2; ccode ( 3 7; ckeep;");
    uint64_t kept = static_cast<uint64_t>(maxstate) * maxstate * sizeof(int16_t);
    EXPECT_EQ(data_bytes(), bytes + 2 * kept + 8);
    EXPECT_STREQ(ram_check(), "");
    run("costs 3 9 = 1>0 2; ccode - 3 ( 9 /5 9;");
    EXPECT_EQ(charcodes[3].costs[1][0], 2);
    run("ccode !;");
    EXPECT_EQ(charcodes[3].costs[0][1], 2);
    EXPECT_EQ(charcodes[3].costs[1][0], 1);
    EXPECT_EQ(charcodes[7].costs[0][1], 2);
    EXPECT_EQ(charcodes[9].costs[1][0], 1);
    EXPECT_TRUE(charcodes[3].sankoff && charcodes[7].sankoff);
    EXPECT_FALSE(charcodes[9].sankoff);
    EXPECT_EQ(charcodes[9].weight, 1);
    // a snapshot of as many kept matrices reuses their room
    run("ckeep;");
    EXPECT_EQ(data_bytes(), bytes + 2 * kept + 8);
    // after a search, whose buffers are locked above the data
    run("mult; ccode ( 11; costs 11 = 0>2 2; ckeep; ccode !;");
    EXPECT_EQ(charcodes[11].costs[0][2], 2);
    EXPECT_STREQ(ram_check(), "");
}
