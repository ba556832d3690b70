// The listing and report commands on the rich data set of the refusals table:
// after each the arena is whole, and costs set after it (which release the
// optimization and search buffers a listing may have built) hold no mark
// above the arena's end.
#include "support.h"
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Every command of the refusals table's dump: the commands the table relies
// on to show the whole state, one per entry ("proc/" closes the dump file and
// is no listing).
std::vector<std::string> dump_commands()
{
    std::ifstream in(fs::path(VUK_REFUSALS_DIR) / "dump.vuk");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> commands;
    std::string command;
    while (std::getline(text, command, ';')) {
        size_t first = command.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        command = command.substr(first);
        if (command.rfind("proc/", 0) == 0) continue;
        commands.push_back(command + ";");
    }
    return commands;
}

// Report commands the dump leaves out, most of them computing on the trees.
const char* const reports[] = {
    "length;", "scores;", "minmax;", "ccode;", "cnames;", "cstree;", "mxram;", "info;", "tsize;", "lmark;",
    "chomo;", "ancstates;", "apo;", "blength;", "chkmoves;", "map;", "tnodes;", "usminmax;", "tequal;",
};

// An error shows a line holding only the caret under the failing word.
bool refused(const std::string& out)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(' ') != std::string::npos && line.find_first_not_of(" ^") == std::string::npos)
            return true;
    return false;
}

struct ListingsArenaTest : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("listings_arena");
        fs::copy_file(fs::path(VUK_REFUSALS_DIR) / "fixture.vuk", "fixture.vuk");
    }
    void TearDown() override
    {
        scratch.leave();
        ShellTest::TearDown();
    }
    static std::string run(const std::string& commands)
    {
        return captured([&] { vukpivot(commands.c_str()); });
    }
};

TEST_F(ListingsArenaTest, EveryListingLeavesTheArenaWholeForCostsSetAfterIt)
{
    std::string out = run("proc fixture.vuk;");
    ASSERT_FALSE(refused(out)) << out;
    ASSERT_STREQ(ram_check(), "");
    std::vector<std::string> commands = dump_commands();
    ASSERT_GT(commands.size(), 50u);
    for (const char* report : reports) commands.push_back(report);
    for (const std::string& command : commands) {
        out = run(command);
        EXPECT_FALSE(refused(out)) << command << "\n" << out;
        EXPECT_STREQ(ram_check(), "") << command;
        out = run("costs 3 = 0/1 1;");
        EXPECT_EQ(out, "") << "after " << command;
        EXPECT_STREQ(ram_check(), "") << "costs after " << command;
    }
}

} // namespace
