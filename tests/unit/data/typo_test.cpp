// Name matching by edit distance: similarity scores, when the matcher asks,
// and the question itself answered through a pseudo-terminal.
#include "support.h"
#include "data/typo.h"
#include "shell/tokens.h"
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

struct TypoTest : ShellTest {};

TEST_F(TypoTest, SimilarityOfNames)
{
    struct {
        const char *a, *b;
        double limit, expected;
    } cases[] = {
        {"Taxa", "taxon", 0, 0.5},        // one substitution and one insertion over 4
        {"Taxa", "taxon", 0.75, 0.0},     // below the limit: the comparison stops
        {"Taxa", "taxon", -1, 0.6},       // the longer name as divisor
        {"abc", "abcdef", -1, 0.5},
        {"abc", "abcdef", 0, 0.0},
        {"a", "b", 0, 0.0},
        {"a", "A", 0, 1.0},
        {"", "abc", 0, 0.0},
        {"", "", 0, 1.0},
        {"MXRAM", "mxram", 0.75, 1.0},    // case does not count
        {"bcdef", "abcdef", 0, 0.8},      // the first characters may take gaps
        {"hold", "xyzw", 0.75, 0.0},      // stopped early: no row can reach the limit
    };
    alloc_needwunsch_mem(26, 26);
    for (auto& c : cases) EXPECT_DOUBLE_EQ(needwunsch_cmp(c.a, c.b, nullptr, nullptr, c.limit), c.expected) << c.a << " " << c.b;
    // end pointers compare only the beginnings
    const char* a = "taxonomy";
    EXPECT_DOUBLE_EQ(needwunsch_cmp(a, "TAXON", a + 5, nullptr, 0), 1.0);
    EXPECT_EQ(suscost + gapcost + gapextcost, 3);
    // without a matrix large enough the comparison still runs
    free_needwunsch_mem();
    EXPECT_DOUBLE_EQ(needwunsch_cmp("Taxa", "taxon", nullptr, nullptr, 0), 0.5);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TypoTest, MatcherAnswersWithoutAskingWhenItCan)
{
    // a prefix of the name, ignoring case, is taken at once
    EXPECT_EQ(needwunsch_typo("MXR", "mxram", "command"), 1);
    // the name is compared by its beginning as long as the typed word
    EXPECT_EQ(needwunsch_typo("proc", "procedure", "command"), 1);
    EXPECT_EQ(needwunsch_typo("xyz", "mxram", "command"), 0);
    // a near miss would need a question: never asked in background, nor
    // without a terminal to answer it
    EXPECT_EQ(needwunsch_typo("mxrem", "mxram", "command"), 0);
    inbground = 1;
    EXPECT_EQ(needwunsch_typo("mxram", "mxram", "command"), 0);
    inbground = 0;
}

// Standard input and error on a pseudo-terminal in raw mode, with the keys
// already typed; what the program wrote comes back from keys_and_screen.
struct Pty {
    int master = -1, slave = -1, saved_in = -1, saved_err = -1;
    explicit Pty(const char* keys)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) || unlockpt(master)) return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fflush(stderr);
        saved_in = dup(0);
        saved_err = dup(2);
        dup2(slave, 0);
        dup2(slave, 2);
        clearerr(stdin);
        if (write(master, keys, strlen(keys)) < 0) return;
    }
    bool ok() const { return saved_err >= 0; }
    std::string screen()
    {
        fflush(stderr);
        std::string text;
        fcntl(master, F_SETFL, O_NONBLOCK);
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
        return text;
    }
    ~Pty()
    {
        if (saved_in >= 0) dup2(saved_in, 0), close(saved_in);
        if (saved_err >= 0) dup2(saved_err, 2), close(saved_err);
        clearerr(stdin);
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

TEST_F(TypoTest, QuestionAtTheTerminal)
{
    {
        Pty pty("qn");
        ASSERT_TRUE(pty.ok());
        EXPECT_EQ(needwunsch_typo("mxrem", "mxram", "command"), 0);
        EXPECT_EQ(pty.screen(), "\n\n\rDid you mean:\n\r      command \"mxram\"\n\r\ninstead of:\n\r"
                                "              \"mxrem\" ?\n\r(y/n/cancel)? \r                 \r");
    }
    {
        Pty pty("c");
        ASSERT_TRUE(pty.ok());
        EXPECT_TRUE(fails([] { needwunsch_typo("taxxon", "taxon", "taxon"); }));
        EXPECT_NE(pty.screen().find("Can't match taxon name!"), std::string::npos);
    }
}

TEST_F(TypoTest, LoopTakesTheCommandTheUserMeant)
{
    admit_typos = 0;
    alloc_needwunsch_mem(26, 26);
    lockram(&admit_typos);
    Pty pty("Y");
    ASSERT_TRUE(pty.ok());
    init_input_stack("mxproc 12; mxprox 13;");
    procnest[0].from_terminal = 1;
    safecall(read_and_run_command);
    safecall(read_and_run_command);
    std::string screen = pty.screen();
    EXPECT_NE(screen.find("instead of:\n\r              \"mxprox\" ?"), std::string::npos) << screen;
    EXPECT_EQ(maxnest, 13);
    wipetag(&admit_typos);
}
