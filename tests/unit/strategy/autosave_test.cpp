// Autosave during every search strategy: the clock is made to run fast, so
// the autosave falls due at every chance a search gives it, and each file
// written is read back as it appears. Every tree in it must be a complete
// tree of the data set (each taxon once, every internal node forking), also
// while a sector of the tree is searched with its own smaller node count.
#include "strategy/strategy_support.h"
#include "search/pack/pack_state.h"
#include "shell/loop.h"
#include "shell/util.h"
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks one autosave file: the trees of its block, each as parentheses of
// taxon numbers. Returns the number of trees, and in problem what is wrong: a
// tree that lacks a taxon or repeats one, a node with one descendant.
int check_autosave_file(const std::string& name, int taxa, std::string& problem)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    size_t at = s.find("secs.'\n");
    if (at == std::string::npos) {
        // a file without trees holds only the end of its block
        if (s != ";\n") problem = "no trees, and not \";\": " + s;
        return 0;
    }
    int trees = 0;
    std::vector<int> seen(static_cast<size_t>(taxa));
    std::vector<int> forks;  // descendants of each open node
    for (size_t i = at + 7; i < s.size() && problem.empty(); ++i) {
        char c = s[i];
        if (c == '(') {
            if (!forks.empty()) ++forks.back();
            forks.push_back(0);
        } else if (c == ')') {
            if (forks.empty() || forks.back() < 2) problem = "a node with one descendant or unbalanced parentheses";
            else forks.pop_back();
            if (!forks.empty() || !problem.empty()) continue;
            for (int t = 0; t < taxa && problem.empty(); ++t)
                if (seen[static_cast<size_t>(t)] != 1) problem = "taxon " + std::to_string(t) + " not once in the tree";
            std::fill(seen.begin(), seen.end(), 0);
            ++trees;
        } else if (c >= '0' && c <= '9') {
            int t = 0;
            for (; s[i] >= '0' && s[i] <= '9'; ++i) t = 10 * t + (s[i] - '0');
            --i;
            if (t >= taxa || forks.empty()) problem = "no taxon " + std::to_string(t);
            else {
                ++seen[static_cast<size_t>(t)];
                ++forks.back();
            }
        }
    }
    if (problem.empty() && !forks.empty()) problem = "unbalanced parentheses";
    if (!problem.empty()) problem += " (tree " + std::to_string(trees) + " of\n" + s + ")";
    return trees;
}

// A clock a tenth of a second ahead at every reading. Each autosave file is checked
// once the next autosave has begun (the counter grows before the file is
// written; the two files alternate, so the one before stays as it was).
struct fast_clock {
    static inline double now = 0;
    static inline int checked = 0;       // autosaves checked
    static inline int with_trees = 0;    // of them, files that held trees
    static inline int taxa = 0;
    static inline std::string context;

    static void check_up_to(int last)
    {
        while (checked < last) {
            ++checked;
            std::string name = std::string("auto") + (checked % 2 ? "-1" : "-2"), problem;
            if (check_autosave_file(name, taxa, problem)) ++with_trees;
            if (problem.empty()) continue;
            // the first faulty file is reported, not all that follow it
            ADD_FAILURE() << context << "autosave " << checked << ": " << problem;
            checked = 1 << 30;
        }
    }

    static double tick()
    {
        check_up_to(did_some_autosave - 1);
        return now += 0.05;
    }
};

struct AutosaveTest : ShellTest {
    ScratchDir scratch;
    double (*clock_was)() = clock_seconds;

    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("autosave");
    }
    void TearDown() override
    {
        clock_seconds = clock_was;
        scratch.leave();
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(AutosaveTest, EveryStrategySavesCompleteTrees)
{
    std::mt19937 rng(48);
    matrix_t m = random_fitch_matrix(rng, 30, 24);
    struct strategy {
        const char* name;
        const char* commands;  // run after a first "mult" left trees in memory
    } strategies[] = {
        {"mult", "mult = replications 3 hold 4;"},
        {"mult with ratchet and drift", "mult = replications 2 ratchet drift;"},
        {"ratchet", "ratchet = iterations 3;"},
        {"drift", "drift = iterations 3;"},
        {"random sectors", "sectsch = rss minsize 8 maxsize 14;"},
        {"exclusive sectors", "sectsch = xss;"},
        {"xmult", "xmult = replications 3 level 3;"},
        {"xmult, exclusive sectors and hybridization", "xmult = replications 3 xss hybrid noautoconst nocss;"},
        {"tfuse", "tfuse;"},
        {"pfijo", "pfijo 0;"},
        {"bbreak", "bbreak = tbr;"},
    };
    for (const strategy& s : strategies) {
        std::string context = std::string(s.name) + ": ";
        // a second ahead from the start: the first status line of a short
        // search saves too
        fast_clock::now = now_seconds() + 1;
        fast_clock::checked = fast_clock::with_trees = 0;
        fast_clock::taxa = m.taxa;
        fast_clock::context = context;
        std::string out = captured([&] {
            vukpivot((xread_text(m) + "report -; hold 200; mult = replications 3 hold 3;").c_str());
            clock_seconds = fast_clock::tick;
            vukpivot((std::string("tsave !1 auto; ") + s.commands + " report -;").c_str());
            clock_seconds = clock_was;
        });
        fast_clock::check_up_to(did_some_autosave);
        EXPECT_GT(fast_clock::with_trees, 0) << context << "no autosave with trees was made\n" << out;
        TearDown();
        SetUp();
    }
}
