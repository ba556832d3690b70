// Completing a partial tree ("hybrid +N", "hybrid *N") under positive
// constraints, against an enumeration written here: the completed tree holds
// the partial tree, keeps every group, and with one taxon missing has the
// shortest length of all the trees that add it on a branch of the partial
// tree and keep the groups. Swapping after the completion keeps the groups
// too. Negative groups and tree constraints refuse the completion.
#include "strategy/strategy_support.h"
#include "search/strategy/hybrid.h"
#include "search/swap/precheck.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using parents = std::vector<int>;

// Taxa below every node of a tree given as parents.
std::vector<uint32_t> below_of(const parents& parent, int taxa)
{
    std::vector<uint32_t> below(parent.size(), 0);
    for (int t = 0; t < taxa; ++t)
        if (parent[static_cast<size_t>(t)] != -2)
            for (int v = t; v >= 0; v = parent[static_cast<size_t>(v)]) below[static_cast<size_t>(v)] |= 1u << t;
    return below;
}

// The group is a clade of the tree rooted at taxon 0 (its absent members ignored).
bool holds(const parents& parent, int taxa, uint32_t group)
{
    uint32_t present = 0;
    for (int t = 0; t < taxa; ++t)
        if (parent[static_cast<size_t>(t)] != -2) present |= 1u << t;
    uint32_t g = group & present;
    if (__builtin_popcount(g) < 2) return true;
    for (uint32_t b : below_of(parent, taxa))
        if (b == g) return true;
    return false;
}

// A random rooted binary tree of all taxa by random insertion (root nt, taxon 0 beside it).
parents random_tree(std::mt19937& rng, int taxa)
{
    parents p(static_cast<size_t>(2 * taxa), -2);
    int root = taxa, next = taxa + 1;
    p[static_cast<size_t>(root)] = -1;
    p[0] = root;
    p[1] = p[2] = next;
    p[static_cast<size_t>(next)] = root;
    ++next;
    for (int t = 3; t < taxa; ++t) {
        std::vector<int> branches;
        for (int v = 1; v < next; ++v)
            if (v != root && p[static_cast<size_t>(v)] >= 0 && p[static_cast<size_t>(v)] != -2) branches.push_back(v);
        int e = branches[rng() % branches.size()];
        p[static_cast<size_t>(next)] = p[static_cast<size_t>(e)];
        p[static_cast<size_t>(e)] = next;
        p[static_cast<size_t>(t)] = next;
        ++next;
    }
    return p;
}

// Removes taxon t: its parent node goes, its sister takes the parent's place.
void prune(parents& p, int t)
{
    int a = p[static_cast<size_t>(t)];
    p[static_cast<size_t>(t)] = -2;
    for (size_t v = 0; v < p.size(); ++v)
        if (p[v] == a) p[v] = p[static_cast<size_t>(a)];
    p[static_cast<size_t>(a)] = -2;
}

std::string text_of(const parents& p, int v, int taxa)
{
    if (v < taxa) return std::to_string(v);
    std::string s = "(";
    for (size_t k = 0; k < p.size(); ++k)
        if (p[k] == v) s += text_of(p, static_cast<int>(k), taxa) + " ";
    s.back() = ')';
    return s;
}

std::string group_text(uint32_t g, int taxa)
{
    std::string s = "[";
    for (int t = 0; t < taxa; ++t)
        if (g >> t & 1) {
            s += ' ';
            s += std::to_string(t);
        }
    s += " ]";
    return s;
}

// The tree with taxon t added on the branch above node e.
parents added(parents p, int t, int e)
{
    size_t n = 0;
    while (p[n] != -2 || static_cast<int>(n) < static_cast<int>(p.size()) / 2) ++n;
    int node = static_cast<int>(n);
    p[n] = p[static_cast<size_t>(e)];
    p[static_cast<size_t>(e)] = node;
    p[static_cast<size_t>(t)] = node;
    return p;
}

struct CompletionTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

}  // namespace

TEST_F(CompletionTest, CompletedTreesKeepThePositiveGroups)
{
    std::mt19937 rng(4648);
    int single = 0;
    for (int round = 0; round < 24; ++round) {
        int taxa = 7 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 6 + static_cast<int>(rng() % 6));
        parents full = random_tree(rng, taxa);
        // groups: one or two clades of the random tree, without taxon 0
        std::vector<uint32_t> clades, groups;
        for (uint32_t b : below_of(full, taxa))
            if (!(b & 1) && __builtin_popcount(b) >= 2 && __builtin_popcount(b) <= taxa - 2) clades.push_back(b);
        std::shuffle(clades.begin(), clades.end(), rng);
        for (size_t k = 0; k < clades.size() && static_cast<int>(k) < 1 + round % 2; ++k) groups.push_back(clades[k]);
        // one to three taxa missing
        int missing = 1 + round % 3;
        parents partial = full;
        std::vector<int> gone;
        while (static_cast<int>(gone.size()) < missing) {
            int t = 1 + static_cast<int>(rng() % static_cast<unsigned>(taxa - 1));
            if (std::find(gone.begin(), gone.end(), t) != gone.end()) continue;
            prune(partial, t);
            gone.push_back(t);
        }
        std::string force = "force +";
        for (uint32_t g : groups) {
            force += ' ';
            force += group_text(g, taxa);
        }
        std::string mode = round % 2 ? "*" : "+";
        std::string script = xread_text(m) + "collapse none; tread " + text_of(partial, taxa, taxa) + ";\n" + force +
                             "; constrain =; hybrid " + mode + "0;";
        std::string out = run(script);
        ASSERT_EQ(1, trees_in_mem) << script << out;
        parents got = parents_of(mem_tree[0]);
        for (int t = 0; t < taxa; ++t) ASSERT_NE(-2, got[static_cast<size_t>(t)]) << "round " << round << "\n" << out;
        for (uint32_t g : groups) EXPECT_TRUE(holds(got, taxa, g)) << "round " << round << "\n" << script << out;
        // restricted to the taxa of the partial tree it is the partial tree
        // (unless swapped afterwards)
        if (mode == "*") {
            TearDown();
            SetUp();
            continue;
        }
        parents back = got;
        for (int t : gone) prune(back, t);
        std::vector<uint32_t> want = below_of(partial, taxa), have = below_of(back, taxa);
        std::sort(want.begin(), want.end());
        std::sort(have.begin(), have.end());
        want.erase(std::remove(want.begin(), want.end(), 0u), want.end());
        have.erase(std::remove(have.begin(), have.end(), 0u), have.end());
        EXPECT_EQ(std::set<uint32_t>(want.begin(), want.end()), std::set<uint32_t>(have.begin(), have.end()))
            << "round " << round << "\n" << script << out;
        if (missing == 1) {
            ++single;
            int best = 1 << 30;
            for (size_t e = 0; e < partial.size(); ++e) {
                if (partial[e] < 0 || static_cast<int>(e) == gone[0]) continue;
                parents p = added(partial, gone[0], static_cast<int>(e));
                bool ok = true;
                for (uint32_t g : groups) ok = ok && holds(p, taxa, g);
                if (ok) best = std::min(best, fitch_length(m, p));
            }
            EXPECT_EQ(best, fitch_length(m, got)) << "round " << round << "\n" << script << out;
            EXPECT_NE(out.find("Completed tree (score " + std::to_string(best) + ")"), std::string::npos) << out;
        }
        TearDown();
        SetUp();
    }
    EXPECT_GE(single, 4);
}

// The groups of a tree constraint and negative groups are refused before the
// tree changes; a partial tree that breaks a positive group cannot be completed.
TEST_F(CompletionTest, RefusedUnderNegativeOrTreeConstraints)
{
    const std::string data = "xread 3 6 A 000 B 001 C 011 D 111 E 110 F 100 ;";
    struct {
        const char* setup;
        const char* message;
    } cases[] = {
        {"tread (A (B C)); force - [E F]", "Cannot complete trees under negative or tree constraints"},
        {"tread (A (B C)); force = (A (B C) (D E F))", "Cannot complete trees under negative or tree constraints"},
        {"tread (A ((B C) D)); force + [B D]", "Sorry, cannot complete a tree that breaks the constraints"},
    };
    for (const auto& c : cases) {
        std::string out = run(data + c.setup + "; constrain =; hybrid +0;");
        EXPECT_NE(out.find(c.message), std::string::npos) << c.setup << "\n" << out;
        ASSERT_EQ(1, trees_in_mem);
        EXPECT_EQ(0, mem_tree[0][4]) << c.setup;  // E still absent
        TearDown();
        SetUp();
    }
}

// A stop that cuts a completion leaves the tree as the user had it: never a
// tree with only some of the missing taxa added, nor one made binary. (The
// addition looks at the stop every 25 taxa past the 150th: the stop, here
// asked before the completion begins, cuts it there.)
TEST_F(CompletionTest, AStoppedCompletionLeavesTheTreeAsItWas)
{
    std::string data = "xread 2 200";
    for (int t = 0; t < 200; ++t) data += " t" + std::to_string(t) + " " + std::to_string(t % 2) + std::to_string(t / 2 % 2);
    run(data + "; tread (t0 t1 t2);");
    ASSERT_EQ(1, trees_in_mem);
    std::vector<short> was(mem_tree[0], mem_tree[0] + nodz);
    bool whole = true;
    std::string out = captured([&] {
        userstop = stop_asked;
        whole = complete_and_improve(0, '*');
        end_of_search();
        userstop = stop_none;
    });
    EXPECT_FALSE(whole) << out;
    ASSERT_EQ(1, trees_in_mem);
    EXPECT_EQ(was, std::vector<short>(mem_tree[0], mem_tree[0] + nodz)) << out;
    EXPECT_EQ(out.find("Completed tree"), std::string::npos) << out;
}
