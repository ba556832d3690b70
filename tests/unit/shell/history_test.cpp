// The command history: what is kept, and the history file in the home folder.
#include "shell/history.h"
#include "shell/dispbuf.h"
#include "support.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Every test works in a temporary home folder, so the history file of whoever runs the tests is
// not touched. The history in memory is global and is emptied before and after each test.
struct HistoryTest : ShellTest {
    fs::path home;
    std::string saved_home;
    bool had_home = false;
    void SetUp() override
    {
        ShellTest::SetUp();
        if (const char* h = getenv("HOME")) {
            had_home = true;
            // The text is copied because setenv may invalidate the pointer that getenv returned.
            saved_home = h;
        }
        home = fs::temp_directory_path() / ("vuk_history_" + std::to_string(getpid()));
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        forget_history();
    }
    void TearDown() override
    {
        // A HOME that was not set at the start is removed again, not left as an empty string.
        if (had_home) setenv("HOME", saved_home.c_str(), 1);
        else unsetenv("HOME");
        fs::remove_all(home);
        forget_history();
        ShellTest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // test reads them.
    void write_file(const std::string& bytes) { std::ofstream(home / ".vuk_history", std::ios::binary) << bytes; }
    std::string file_text()
    {
        std::ifstream in(home / ".vuk_history", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> entries()
    {
        std::vector<std::string> v;
        for (int i = 0; i < history_size(); ++i) v.push_back(history_entry(i));
        return v;
    }
};

TEST_F(HistoryTest, KeepsTheLast56DistinctLinesAndSavesThemOldestFirst)
{
    read_cmd_history();
    // The 57th line pushes out the oldest, leaving cmd 2 to cmd 57. Repeating cmd 30 neither adds
    // an entry nor moves it to the end.
    for (int i = 1; i <= 57; ++i) remember_command(("cmd " + std::to_string(i)).c_str());
    remember_command("cmd 30");  // already held: stored once
    ASSERT_EQ(history_size(), 56);
    EXPECT_STREQ(history_entry(0), "cmd 2");
    EXPECT_STREQ(history_entry(55), "cmd 57");
    save_cmd_history();
    std::string text = file_text();
    // The file is the number of entries, a blank, then each entry ended by byte 1.
    EXPECT_EQ(text.substr(0, 9), "56 cmd 2\x01");
    EXPECT_EQ(text.substr(text.size() - 7), "cmd 57\x01");
    forget_history();
    read_cmd_history();
    ASSERT_EQ(history_size(), 56);
    EXPECT_STREQ(history_entry(0), "cmd 2");
    EXPECT_STREQ(history_entry(55), "cmd 57");
}

TEST_F(HistoryTest, ReadsTheFileFormat)
{
    // The leading number is an upper limit: 5 with one entry gives one, 1 with two gives the
    // first. The last entry needs no end byte, and without a number nothing is read. In the last
    // case 300 letters are cut to 255 and the other 45 are skipped, so z is still the second
    // entry.
    struct {
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"3 ts\x01help\x01quote x;\x01", {"ts", "help", "quote x;"}},
        {"2 a\x01tail without end", {"a", "tail without end"}},
        {"5 one\x01", {"one"}},
        {"1 first\x01second\x01", {"first"}},
        {"no number\x01", {}},
        {"", {}},
        {std::string(2, ' ').replace(0, 1, "2").append(300, 'y').append("\x01z\x01"), {std::string(255, 'y'), "z"}},
    };
    // Nothing is cleared between cases, so each read must replace the entries of the one before.
    for (auto& c : cases) {
        write_file(c.bytes);
        read_cmd_history();
        EXPECT_EQ(entries(), c.expected) << c.bytes;
    }
    std::string many = "60 ";
    for (int i = 0; i < 60; ++i) many.append("c").append(std::to_string(i)).append("\x01");
    write_file(many);
    read_cmd_history();
    // From a file with too many entries the first 56 are kept, c0 to c55, whereas typed lines push
    // out the oldest.
    ASSERT_EQ(history_size(), 56);
    EXPECT_STREQ(history_entry(55), "c55");
}

TEST_F(HistoryTest, RunsThatTypedNothingLeaveTheFileAlone)
{
    write_file("1 keep me\x01");
    save_cmd_history();  // the editor never ran in this run
    EXPECT_EQ(file_text(), "1 keep me\x01");
    unsetenv("HOME");  // no home folder: nothing is read or written anywhere
    std::string path;
    EXPECT_FALSE(homefile(path, ".vuk_history"));
    read_cmd_history();
    remember_command("quit");
    save_cmd_history();
    // Without a home folder the history still works in memory.
    EXPECT_EQ(history_size(), 1);
    EXPECT_FALSE(fs::exists(".vuk_history"));
    EXPECT_FALSE(fs::exists("......"));
}

TEST_F(HistoryTest, ClbufferStarClearsTheHistoryNotTheDisplayBuffer)
{
    initialize_winbufsiz(50);
    spewtogil("kept\n");
    remember_command("tsave x");
    // The star form empties the history and leaves the display line; the plain form below clears
    // the display.
    vukpivot("clbuffer*;");
    EXPECT_EQ(history_size(), 0);
    EXPECT_EQ(give_total_lines() >= 1, true);
    EXPECT_EQ(std::string(giveme_one_line(0)), "kept");
    vukpivot("clbuffer;");
    EXPECT_EQ(give_total_lines(), 0);
}
