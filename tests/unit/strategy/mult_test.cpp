// "mult" on small random matrices against an exhaustive search written here:
// a plain Fitch count over every unrooted binary tree (by stepwise addition
// with branch and bound). Every tree "mult" keeps must have the length it
// reports, and that length must be the minimum. A search cut short by the
// time-out keeps what it found.
#include "support.h"
#include "data/data.h"
#include "search/strategy/bbreak.h"
#include "search/strategy/mult.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

struct matrix_t {
    int taxa = 0;
    int chars = 0;
    std::vector<std::vector<uint32_t>> sets;  // per taxon, per character: state bits
};

matrix_t random_matrix(std::mt19937& rng, int taxa, int chars)
{
    matrix_t m;
    m.taxa = taxa;
    m.chars = chars;
    m.sets.assign(static_cast<size_t>(taxa), std::vector<uint32_t>(static_cast<size_t>(chars)));
    for (int c = 0; c < chars; ++c) {
        int states = 2 + static_cast<int>(rng() % 3);
        for (int t = 0; t < taxa; ++t) {
            uint32_t s = 1u << (rng() % static_cast<unsigned>(states));
            if (rng() % 12 == 0) s = 0xf;  // missing
            m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)] = s;
        }
    }
    return m;
}

std::string xread_text(const matrix_t& m)
{
    char line[64];
    snprintf(line, sizeof line, "xread %i %i\n", m.chars, m.taxa);
    std::string text = line;
    for (int t = 0; t < m.taxa; ++t) {
        snprintf(line, sizeof line, "T%i ", t);
        text.append(line);
        for (int c = 0; c < m.chars; ++c) {
            uint32_t s = m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)];
            text.push_back(s == 0xf ? '?' : static_cast<char>('0' + __builtin_ctz(s)));
        }
        text.push_back('\n');
    }
    text.append(";\n");
    return text;
}

// Fitch length of a tree given as parents (any rooting, nodes >= taxa internal,
// parent -1 at the root; absent nodes have parent -2).
int fitch_length(const matrix_t& m, const std::vector<int>& parent)
{
    size_t n = parent.size();
    std::vector<std::vector<int>> kids(n);
    int root = -1;
    for (size_t v = 0; v < n; ++v) {
        if (parent[v] == -2) continue;
        if (parent[v] < 0) root = static_cast<int>(v);
        else kids[static_cast<size_t>(parent[v])].push_back(static_cast<int>(v));
    }
    std::vector<int> order;
    std::vector<int> stack = {root};
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        order.push_back(v);
        for (int k : kids[static_cast<size_t>(v)]) stack.push_back(k);
    }
    int length = 0;
    std::vector<uint32_t> set(n);
    for (int c = 0; c < m.chars; ++c) {
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            int v = *it;
            if (v < m.taxa) {
                set[static_cast<size_t>(v)] = m.sets[static_cast<size_t>(v)][static_cast<size_t>(c)];
                if (kids[static_cast<size_t>(v)].empty()) continue;
            }
            uint32_t acc = v < m.taxa ? set[static_cast<size_t>(v)] : 0xffffffffu;
            for (int k : kids[static_cast<size_t>(v)]) {
                uint32_t both = acc & set[static_cast<size_t>(k)];
                if (both) acc = both;
                else {
                    acc |= set[static_cast<size_t>(k)];
                    ++length;
                }
            }
            set[static_cast<size_t>(v)] = acc;
        }
    }
    return length;
}

// The shortest length over all unrooted binary trees, by adding taxa one at a
// time on every edge and abandoning partial trees already too long.
struct exhaustive {
    const matrix_t& m;
    std::vector<int> parent;
    int best = INT_MAX;

    explicit exhaustive(const matrix_t& mat) : m(mat), parent(static_cast<size_t>(2 * mat.taxa - 2), -2) {}

    void add(int k, int next_node)
    {
        if (fitch_length(m, parent) >= best) return;
        if (k == m.taxa) {
            best = fitch_length(m, parent);
            return;
        }
        for (int v = 1; v < next_node; ++v) {
            if (parent[static_cast<size_t>(v)] < 0) continue;  // absent, or the root (taxon 0)
            int above = parent[static_cast<size_t>(v)];
            int w = next_node;
            parent[static_cast<size_t>(w)] = above;
            parent[static_cast<size_t>(v)] = w;
            parent[static_cast<size_t>(k)] = w;
            add(k + 1, next_node + 1);
            parent[static_cast<size_t>(v)] = above;
            parent[static_cast<size_t>(w)] = -2;
            parent[static_cast<size_t>(k)] = -2;
        }
    }

    int run()
    {
        // taxa 0, 1, 2 joined at node taxa, rooted at taxon 0
        int w = m.taxa;
        parent[0] = -1;
        parent[static_cast<size_t>(w)] = 0;
        parent[1] = parent[2] = w;
        add(3, w + 1);
        return best;
    }
};

// Parents of a tree in memory (data numbering, root node nt).
std::vector<int> parents_of(const short* tree)
{
    std::vector<int> p(static_cast<size_t>(nodz), -2);
    for (int v = 0; v < tree[nt]; ++v) {
        if (v == nt) p[static_cast<size_t>(v)] = -1;
        else if (v < nt ? tree[v] != 0 : true) p[static_cast<size_t>(v)] = tree[v];
    }
    return p;
}

int reported_best(const std::string& out)
{
    size_t at = out.rfind("\nBest score");
    if (at == std::string::npos) return -1;
    size_t colon = out.find(':', at);
    return atoi(out.c_str() + colon + 1);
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
        matrix_t m = random_matrix(rng, taxa, 8 + static_cast<int>(rng() % 8));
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
        matrix_t m = random_matrix(rng, big ? 40 : 9, big ? 30 : 10);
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

TEST_F(MultTest, ATimedOutSearchKeepsItsTreesAndSavesThem)
{
    std::mt19937 rng(5);
    matrix_t m = random_matrix(rng, 70, 60);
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
