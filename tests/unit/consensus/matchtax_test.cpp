// Label matching stopped by SIGINT (as by ESC) while it runs: the command is
// abandoned with "User interrupt...", and the copies of tree Y that "*" saved
// before the stop (never reported, never put in their tree group) are dropped
// again, so the tree buffer holds what it held before.
#include "oracle.h"
#include "shell/screen.h"
#include "trees/treebuf.h"
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A pectinate tree, as text, over the given taxa in order.
std::string comb(const std::vector<int>& taxa)
{
    std::string text;
    for (size_t i = 0; i + 1 < taxa.size(); ++i) {
        text += '(';
        text += std::to_string(taxa[i]);
        text += ' ';
    }
    text += std::to_string(taxa.back());
    text.append(taxa.size() - 1, ')');
    return text;
}

}  // namespace

TEST_F(ConsensusTest, StoppedMatchingDropsTheCopiesItSaved)
{
    // taxa 8-15 only in tree 0, 16-23 only in tree 1: over a million sets
    // for the exhaustive form, and a million runs for the heuristic one; the
    // optimal sets are met (and their copies saved) at once
    make_data(24);
    std::vector<int> x, y;
    for (int t = 0; t < 16; ++t) x.push_back(t);
    for (int t = 0; t < 24; ++t)
        if (t < 8 || t >= 16) y.push_back(t);
    std::string trees = "tread ";
    trees += comb(x);
    trees += " * ";
    trees += comb(y);
    trees += ';';
    run(trees);
    ASSERT_EQ(trees_in_mem, 2);
    struct sigaction old_int, old_term;
    sigaction(SIGINT, nullptr, &old_int);
    sigaction(SIGTERM, nullptr, &old_term);
    catch_stop_signals();
    for (const char* form : {"matchtax * 0 1;", "matchtax !* [1000000] 0 1 x1 1 1;"}) {
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(getpid(), SIGINT);
        });
        std::string out = run(form);
        stopper.join();
        EXPECT_NE(out.find("User interrupt..."), std::string::npos) << form << "\n" << out;
        EXPECT_EQ(out.find("Saved"), std::string::npos) << form;
        EXPECT_EQ(trees_in_mem, 2) << form;
        EXPECT_EQ(stop_signalled, 0);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
}
