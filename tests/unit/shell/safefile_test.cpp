// The temporary-and-rename writer: a file at the name is replaced whole, a
// link at the name is replaced and not followed, and a named pipe at the name
// is written through and stays a pipe.
#include "shell/safefile.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct SafeFileTest : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/vuk_safefile.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    static std::string read_all(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Writes text to name through a temporary; true when committed.
    static bool write_safely(const std::string& name, const char* text)
    {
        std::string temp(name.size() + 16, '\0');
        FILE* f = open_temporary(name.c_str(), "w", temp.data(), temp.size());
        if (!f) return false;
        fputs(text, f);
        return commit_temporary(f, temp.c_str(), name.c_str());
    }
    size_t entries() const
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
        return n;
    }
};

TEST_F(SafeFileTest, FileAndLinkAreReplacedWhole)
{
    std::string name = dir + "/out.tre", victim = dir + "/victim.txt";
    { std::ofstream(victim) << "victim"; }
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_TRUE(write_safely(name, "first"));
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_all(victim), "victim");
    EXPECT_EQ(read_all(name), "first");
    ASSERT_TRUE(write_safely(name, "second"));
    EXPECT_EQ(read_all(name), "second");
    EXPECT_EQ(entries(), 2u);  // out.tre and victim.txt: no temporary left behind
}

TEST_F(SafeFileTest, NamedPipeIsWrittenAndStaysAPipe)
{
    std::string name = dir + "/pipe";
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = read_all(name); });
    bool ok = write_safely(name, "(A (B C));\n");
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, "(A (B C));\n");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), 1u);  // the pipe: no temporary left behind
}

}  // namespace
