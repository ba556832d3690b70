// "mult" on small random matrices against an exhaustive search over every
// unrooted binary tree (strategy_support.h), counting Fitch or step-matrix
// lengths written here. Every tree "mult" keeps must have the length it
// reports, and that length must be the minimum. A search cut short by the
// time-out keeps what it found.
#include "strategy/strategy_support.h"
#include "data/costs.h"
#include "data/data.h"
#include "data/nexus.h"
#include "search/strategy/bbreak.h"
#include "search/strategy/mult.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Step-matrix characters with their own costs, polymorphic and missing cells,
// read from a NEXUS file (usertype and ctype). Costs lie between u and 2u, so
// they keep the triangle inequality and a tree's length never drops as taxa are
// added.
struct sankoff_matrix {
    int taxa = 0;
    std::vector<int> states;                          // per character
    std::vector<std::vector<std::vector<int>>> cost;  // per character: [from][to]
    std::vector<std::vector<uint32_t>> sets;          // per taxon, per character; 0 missing
};

sankoff_matrix random_sankoff_matrix(std::mt19937& rng, int taxa, int chars)
{
    sankoff_matrix m;
    m.taxa = taxa;
    m.sets.assign(static_cast<size_t>(taxa), std::vector<uint32_t>(static_cast<size_t>(chars)));
    for (int c = 0; c < chars; ++c) {
        int n = 2 + static_cast<int>(rng() % 3);
        int u = 1 + static_cast<int>(rng() % 2);
        bool uniform = c % 3 == 0;  // packed as a non-additive character
        std::vector<std::vector<int>> k(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n), 0));
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                k[static_cast<size_t>(a)][static_cast<size_t>(b)] = k[static_cast<size_t>(b)][static_cast<size_t>(a)] =
                    uniform ? u : u + static_cast<int>(rng() % static_cast<unsigned>(u + 1));
        m.states.push_back(n);
        m.cost.push_back(k);
        for (int t = 0; t < taxa; ++t) {
            uint32_t set = 1u << (rng() % static_cast<unsigned>(n));
            unsigned draw = rng() % 12;
            if (!draw) set = 0;
            else if (draw < 4) set |= 1u << (rng() % static_cast<unsigned>(n));
            m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)] = set;
        }
    }
    return m;
}

std::string nexus_text(const sankoff_matrix& m)
{
    int chars = static_cast<int>(m.states.size());
    char line[96];
    snprintf(line, sizeof line, "#NEXUS\nbegin data;\ndimensions ntax=%i nchar=%i;\nformat symbols=\"0123\";\nmatrix\n",
             m.taxa, chars);
    std::string text = line;
    for (int t = 0; t < m.taxa; ++t) {
        snprintf(line, sizeof line, "T%i ", t);
        text += line;
        for (int c = 0; c < chars; ++c) {
            uint32_t set = m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)];
            if (!set) text += "?";
            else if (set & (set - 1)) {
                text += "{";
                for (int s = 0; s < 4; ++s)
                    if (set >> s & 1) text += static_cast<char>('0' + s);
                text += "}";
            } else text += static_cast<char>('0' + __builtin_ctz(set));
        }
        text += "\n";
    }
    text += ";\nend;\nbegin assumptions;\n";
    for (int c = 0; c < chars; ++c) {
        int n = m.states[static_cast<size_t>(c)];
        snprintf(line, sizeof line, "usertype cost%i = %i\n", c, n);
        text += line;
        for (int s = 0; s < n; ++s) text += static_cast<char>('0' + s), text += ' ';
        for (int a = 0; a < n; ++a) {
            text += "\n";
            for (int b = 0; b < n; ++b) {
                snprintf(line, sizeof line, "%i ", m.cost[static_cast<size_t>(c)][static_cast<size_t>(a)][static_cast<size_t>(b)]);
                text += a == b ? "- " : line;
            }
        }
        snprintf(line, sizeof line, "\n;\nctype cost%i: %i;\n", c, c + 1);
        text += line;
    }
    return text + "end;\n";
}

// Sankoff length of a tree given as parents (as for fitch_length).
int sankoff_length(const sankoff_matrix& m, const std::vector<int>& parent)
{
    constexpr int NONE = 1 << 20;
    size_t n = parent.size();
    tree_walk walk(parent);
    const auto& kids = walk.kids;
    const auto& order = walk.order;
    size_t root = static_cast<size_t>(walk.root);
    int length = 0;
    std::vector<std::vector<int>> best(n, std::vector<int>(4));
    for (size_t c = 0; c < m.states.size(); ++c) {
        int ns = m.states[c];
        const auto& k = m.cost[c];
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            size_t v = static_cast<size_t>(*it);
            for (int s = 0; s < ns; ++s) {
                int here = 0;
                if (v < static_cast<size_t>(m.taxa)) {
                    uint32_t set = m.sets[v][c];
                    if (set && !(set >> s & 1)) here = NONE;
                }
                for (int kid : kids[v]) {
                    int cheapest = NONE;
                    for (int d = 0; d < ns; ++d)
                        cheapest = std::min(cheapest, k[static_cast<size_t>(s)][static_cast<size_t>(d)] + best[static_cast<size_t>(kid)][static_cast<size_t>(d)]);
                    here += cheapest;
                }
                best[v][static_cast<size_t>(s)] = std::min(here, NONE);
            }
        }
        length += *std::min_element(best[root].begin(), best[root].begin() + ns);
    }
    return length;
}

// The entry of tree i in a table of tree scores: a header of column numbers,
// then rows headed by the number of their first tree.
std::string table_entry(const std::string& table, int i)
{
    std::istringstream lines(table);
    std::string line;
    bool header = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty() || !isdigit(static_cast<unsigned char>(w[0][0]))) continue;
        if (!header) {
            header = true;
            continue;
        }
        int first = atoi(w[0].c_str());
        if (i >= first && i - first + 1 < static_cast<int>(w.size())) return w[static_cast<size_t>(i - first + 1)];
    }
    return "";
}

struct MultTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    // The search settings outlive a session; later tests expect the defaults.
    void TearDown() override
    {
        mult_replications = mult_hold = 10;
        mult_swapper = tbrswap;
        mult_keepall = 0;
        informative_addseqs = selected_addseqs = use_minimum_addseq = cluster_wagner = 0;
        clustersize = 15;
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(MultTest, MultFindsTheShortestLengthOnSmallMatrices)
{
    std::mt19937 rng(2024);
    const char* settings[] = {"mult;", "mult = replications 10 hold 20 spr;", "mult = replications 10 hold 10 tbr;",
                              "mult = replications 30 hold 1 tbr;"};
    for (int round = 0; round < 16; ++round) {
        int taxa = 8 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 8));
        int shortest = exhaustive(m).run();
        std::string setting = settings[round % 4];
        std::string out = run(xread_text(m) + setting);
        EXPECT_EQ(shortest, reported_best(out)) << "round " << round << "\n" << xread_text(m) << out;
        ASSERT_GT(trees_in_mem, 0);
        for (int i = 0; i < trees_in_mem; ++i)
            EXPECT_EQ(shortest, fitch_length(m, parents_of(mem_tree[i]))) << "round " << round << " tree " << i;
        TearDown();
        SetUp();
    }
}

// Every kind of addition sequence builds complete binary trees whose length is
// the score reported; after swapping, the shortest length is found. On 40 taxa
// the node-cluster builder reclusters several times (clusters of 3 nodes).
TEST_F(MultTest, EveryAdditionSequenceBuildsSoundTrees)
{
    std::mt19937 rng(77);
    const char* kinds[] = {"ras", "ias", "ias 3", "sas", "sas 2", "cas", "cas 4", "fas", "fas 3", "ras wcluster 5"};
    for (int round = 0; round < 20; ++round) {
        bool big = round % 2;
        matrix_t m = random_fitch_matrix(rng, big ? 40 : 9, big ? 30 : 10);
        std::string kind = kinds[round / 2];
        std::string out = run(xread_text(m) + "hold 100; bbreak: clustersize 3; mult = replications 4 keepall wagner " +
                              kind + ";");
        int best = reported_best(out);
        ASSERT_GT(best, 0) << kind << "\n" << out;
        int shortest = INT_MAX;
        ASSERT_GE(trees_in_mem, 1) << kind;
        for (int i = 0; i < trees_in_mem; ++i) {
            const short* tree = mem_tree[i];
            EXPECT_EQ(2 * nt - 1, tree[nt]) << kind << ": not a complete binary tree";
            int length = fitch_length(m, parents_of(tree));
            if (length < shortest) shortest = length;
        }
        EXPECT_EQ(best, shortest) << kind;
        if (!big) {
            out = run(std::string("keep 0; mult = replications 10 hold 10 tbr nokeepall ") + kind + ";");
            EXPECT_EQ(exhaustive(m).run(), reported_best(out)) << kind << "\n" << out;
        }
        TearDown();
        SetUp();
    }
}

// A state seen only inside polymorphic cells must not make a step-matrix
// character look uninformative: every such character stays in the search, and
// "mult" finds the shortest length over all trees, which "scores" confirms.
TEST_F(MultTest, MultFindsTheShortestLengthWithStepMatrices)
{
    // The library of named step matrices lives for the whole run.
    int saved_types = nexus_usertypes;
    auto saved_costs = std::make_unique<int16_t[]>(sizeof stepmatrix / sizeof(int16_t));
    memcpy(saved_costs.get(), stepmatrix, sizeof stepmatrix);
    unsigned char saved_defined[sizeof defstepmat];
    memcpy(saved_defined, defstepmat, sizeof defstepmat);
    char saved_names[sizeof stepmatrixname];
    memcpy(saved_names, stepmatrixname, sizeof stepmatrixname);
    ScratchDir scratch;
    scratch.enter("mult_sankoff");
    std::mt19937 rng(1017);
    const char* settings[] = {"mult;", "mult = replications 10 hold 20 spr;", "mult = replications 10 hold 10 tbr;"};
    for (int round = 0; round < 12; ++round) {
        int taxa = 8 + round % 3;
        sankoff_matrix m = random_sankoff_matrix(rng, taxa, 4 + static_cast<int>(rng() % 5));
        FILE* f = fopen("sankoff.nex", "w");
        ASSERT_TRUE(f);
        fputs(nexus_text(m).c_str(), f);
        fclose(f);
        auto length = [&m](const std::vector<int>& p) { return sankoff_length(m, p); };
        int shortest = exhaustive(taxa, length).run();
        // polymorphic cells are scored as typed (not completed with the
        // states between them), as the plain count here reads them
        std::string out = run("fillsank -; procedure sankoff.nex; ");
        out += run(settings[round % 3]);
        std::string context = nexus_text(m);
        context += out;
        EXPECT_EQ(shortest, reported_best(out)) << context;
        ASSERT_GT(trees_in_mem, 0) << context;
        for (int i = 0; i < trees_in_mem; ++i) {
            EXPECT_EQ(shortest, sankoff_length(m, parents_of(mem_tree[i]))) << context << "tree " << i;
            char command[32];
            snprintf(command, sizeof command, "scores %i;", i);
            std::string table = run(command);
            EXPECT_EQ(std::to_string(shortest), table_entry(table, i)) << context << table;
        }
        TearDown();
        SetUp();
    }
    scratch.leave();
    nexus_usertypes = saved_types;
    memcpy(stepmatrix, saved_costs.get(), sizeof stepmatrix);
    memcpy(defstepmat, saved_defined, sizeof defstepmat);
    memcpy(stepmatrixname, saved_names, sizeof stepmatrixname);
}

TEST_F(MultTest, ATimedOutSearchKeepsItsTreesAndSavesThem)
{
    std::mt19937 rng(5);
    matrix_t m = random_fitch_matrix(rng, 70, 60);
    FILE* f = fopen("timeout_matrix.xread", "w");
    ASSERT_TRUE(f);
    fputs(xread_text(m).c_str(), f);
    fclose(f);
    std::string out = run("procedure timeout_matrix.xread; timeout 1; hold 1000; mult = replications 100000 hold 1 tbr;"
                          "tsave *t.tre; save; tsave /; timeout 0;");
    remove("timeout_matrix.xread");
    EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << out;
    ASSERT_GT(trees_in_mem, 0);
    int best = reported_best(out);
    for (int i = 0; i < trees_in_mem; ++i) {
        EXPECT_EQ(2 * nt - 1, mem_tree[i][nt]);
        EXPECT_EQ(best, fitch_length(m, parents_of(mem_tree[i])));
    }
    std::string saved = std::to_string(trees_in_mem) + " trees saved to t.tre";
    EXPECT_NE(std::string::npos, out.find(saved)) << out;
    remove("t.tre");
}
