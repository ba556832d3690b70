// The temporary-and-rename writer: a file at the name is replaced whole, a
// link at the name is replaced and not followed, and a named pipe at the name
// is written through and stays a pipe. The holds of open writers know a file
// however it is named; a file added to at its name is never written through a
// link.
#include "shell/safefile.h"
#include <gtest/gtest.h>
#include <cerrno>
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

TEST_F(SafeFileTest, HoldsKnowAFileHoweverNamed)
{
    std::string file = dir + "/held.tre", other = dir + "/other.tre";
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    // a name where no file is yet: known by its folder and last part
    int absent = hold_file(file.c_str(), "the first writer");
    EXPECT_STREQ(holder_of((dir + "/sub/../held.tre").c_str()), "the first writer");
    EXPECT_EQ(holder_of(other.c_str()), nullptr);
    EXPECT_EQ(holder_of((dir + "/sub/held.tre").c_str()), nullptr);
    release_hold(absent);
    EXPECT_EQ(holder_of(file.c_str()), nullptr);
    // an open file: known by its device and inode, under a second name too
    FILE* f = open_at_name(file.c_str(), false);
    ASSERT_NE(f, nullptr);
    int held = hold_file(file.c_str(), "the tree file", fileno(f));
    ASSERT_EQ(link(file.c_str(), (dir + "/second.tre").c_str()), 0);
    EXPECT_STREQ(holder_of((dir + "/second.tre").c_str()), "the tree file");
    EXPECT_STREQ(holder_of((dir + "/./held.tre").c_str()), "the tree file");
    EXPECT_EQ(holder_of(file.c_str(), held), nullptr);  // the holder opening its own file anew
    // a symbolic link at a name is no second name: no writer writes through one
    ASSERT_EQ(symlink(file.c_str(), other.c_str()), 0);
    EXPECT_EQ(holder_of(other.c_str()), nullptr);
    // a temporary for the held file is refused; the hold ends with its writer
    std::string temp(file.size() + 16, '\0');
    errno = 0;
    EXPECT_EQ(open_temporary(file.c_str(), "w", temp.data(), temp.size()), nullptr);
    EXPECT_EQ(errno, EBUSY);
    fclose(f);
    release_hold(held);
    ASSERT_TRUE(write_safely(file, "whole"));
    EXPECT_EQ(holder_of(file.c_str()), nullptr);  // the temporary's own hold ended at its rename
}

TEST_F(SafeFileTest, FileAtItsNameIsNeverWrittenThroughALink)
{
    std::string name = dir + "/trees.tre", victim = dir + "/victim.txt", hard = dir + "/hard.tre";
    { std::ofstream(victim) << "victim\n"; }
    auto add = [](FILE* f, const std::string& text) { EXPECT_TRUE(write_whole(fileno(f), text.data(), text.size())); };
    // appending through a symbolic link: the name becomes a copy, then grows
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    FILE* f = open_at_name(name.c_str(), true);
    ASSERT_NE(f, nullptr);
    add(f, "added\n");
    // a second writer appending to the same file: both additions stay, in order
    FILE* g = open_at_name(name.c_str(), true);
    ASSERT_NE(g, nullptr);
    add(g, "from g\n");
    add(f, "from f\n");
    fclose(g);
    fclose(f);
    EXPECT_EQ(read_all(victim), "victim\n");
    EXPECT_EQ(read_all(name), "victim\nadded\nfrom g\nfrom f\n");
    // written anew through a second name (a hard link): the other name keeps its file
    ASSERT_EQ(link(victim.c_str(), hard.c_str()), 0);
    f = open_at_name(hard.c_str(), false);
    ASSERT_NE(f, nullptr);
    add(f, "new\n");
    fclose(f);
    EXPECT_EQ(read_all(victim), "victim\n");
    EXPECT_EQ(read_all(hard), "new\n");
    // and anew at a plain name: emptied first
    f = open_at_name(name.c_str(), false);
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(read_all(name), "");
}

}  // namespace
