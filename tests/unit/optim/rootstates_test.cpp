// Fixed root states and recoded hierarchies against a plain Sankoff count
// written here: lengths with the root restricted to the ancestral row
// ("ancstates"), and the step-matrix character that "smatrix &" makes from a
// two-level hierarchy, rebuilt from its definition, on every tree of six taxa.
#include "data/activity.h"
#include "data/cnames.h"
#include "data/costs.h"
#include "data/data.h"
#include "../data/data_support.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim_support.h"
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr long BIG = 1L << 40;

// Fewest weighted changes of a character on a rooted tree of taxon numbers:
// cost(a, b) from ancestor state a to descendant state b, cell(t) the states
// of taxon t, the root's state among root_states.
long plain_sankoff(const std::vector<short>& tree, int states, const std::function<long(int, int)>& cost,
                   const std::function<uint32_t(int)>& cell, uint32_t root_states)
{
    int top = tree[static_cast<size_t>(nt)];
    std::vector<std::vector<int>> kids(static_cast<size_t>(top));
    for (int j = 0; j < top; ++j)
        if (j != nt && (j >= nt || tree[static_cast<size_t>(j)])) kids[static_cast<size_t>(tree[static_cast<size_t>(j)])].push_back(j);
    std::function<std::vector<long>(int)> down = [&](int v) {
        std::vector<long> out(static_cast<size_t>(states), 0);
        if (v < nt) {
            for (int s = 0; s < states; ++s) out[static_cast<size_t>(s)] = cell(v) >> s & 1 ? 0 : BIG;
            return out;
        }
        for (int k : kids[static_cast<size_t>(v)]) {
            std::vector<long> below = down(k);
            for (int s = 0; s < states; ++s) {
                long best = BIG;
                for (int t = 0; t < states; ++t) best = std::min(best, cost(s, t) + below[static_cast<size_t>(t)]);
                out[static_cast<size_t>(s)] = std::min(BIG, out[static_cast<size_t>(s)] + best);
            }
        }
        return out;
    };
    std::vector<long> at_root = down(nt);
    long best = BIG;
    for (int s = 0; s < states; ++s)
        if (root_states >> s & 1) best = std::min(best, at_root[static_cast<size_t>(s)]);
    return best;
}

// Every rooted binary tree with taxon 0 beside the rest, as text.
void all_trees(int taxa, std::vector<std::string>& out)
{
    struct node {
        int taxon;
        int left, right;
    };
    std::vector<node> nodes = {{1, -1, -1}, {2, -1, -1}, {-1, 0, 1}};
    std::function<std::string(const std::vector<node>&, int)> text = [&](const std::vector<node>& n, int v) {
        if (n[static_cast<size_t>(v)].taxon >= 0) return std::to_string(n[static_cast<size_t>(v)].taxon);
        std::string s = "(";
        s += text(n, n[static_cast<size_t>(v)].left);
        s += ' ';
        s += text(n, n[static_cast<size_t>(v)].right);
        s += ')';
        return s;
    };
    std::function<void(std::vector<node>, int, int)> grow = [&](std::vector<node> n, int root, int next) {
        if (next == taxa) {
            std::string s = "(0 ";
            s += text(n, root);
            s += ')';
            out.push_back(s);
            return;
        }
        for (int v = 0; v < static_cast<int>(n.size()); ++v) {
            std::vector<node> m = n;
            int leaf = static_cast<int>(m.size()), join = leaf + 1;
            m.push_back({next, -1, -1});
            m.push_back({-1, v, leaf});
            int new_root = root;
            if (v == root) new_root = join;
            else
                for (auto& x : m)
                    if (&x != &m.back()) {
                        if (x.left == v) x.left = join;
                        else if (x.right == v) x.right = join;
                    }
            grow(m, new_root, next + 1);
        }
    };
    grow(nodes, 2, 3);
}

void run(void (*command)(), const std::string& text)
{
    init_input_stack(text.c_str());
    ASSERT_FALSE(fails(command)) << text;
}

struct RootStates : OptimTest {};

}  // namespace

TEST_F(RootStates, FixedRootOfAsymmetricCostsMatchesPlainSankoff)
{
    std::mt19937 rng(2027);
    std::vector<std::string> trees;
    all_trees(6, trees);
    ASSERT_EQ(trees.size(), 105u);
    int root_mattered = 0;
    for (int rep = 0; rep < 6; ++rep) {
        // four step-matrix characters of four states, random asymmetric costs
        std::string rows = "4 6\n";
        for (int t = 0; t < 6; ++t) {
            rows += 't';
            rows += std::to_string(t);
            rows += ' ';
            for (int c = 0; c < 4; ++c) rows += static_cast<char>('0' + rng() % 4);
            rows += "\n";
        }
        ASSERT_TRUE(read_text(rows + ";"));
        for (int c = 0; c < 4; ++c) {
            std::string costs;
            costs += std::to_string(c);
            costs += " =";
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    if (a != b) {
                        costs += ' ';
                        costs += std::to_string(a);
                        costs += '>';
                        costs += std::to_string(b);
                        costs += ' ';
                        costs += std::to_string(1 + rng() % 5);
                    }
            costs += ';';
            run(costcom, costs);
        }
        run(ccodecom, "( .;");
        run(ancstatescom, "0 2 3 -1;");
        ASSERT_TRUE(charcodes[0].ancfixed && !charcodes[1].ancfixed && charcodes[3].ancfixed);
        set_charcodes();
        optmem();
        for (const std::string& text : trees) {
            std::vector<short> tree = tree_from_text(text.c_str(), static_cast<size_t>(nodz));
            optimize(tree.data());
            for (int c = 0; c < 4; ++c) {
                uint32_t at_root = charcodes[c].ancfixed ? cellof(0, c) : 0xfu;
                long expected = plain_sankoff(
                    tree, 4, [&](int a, int b) -> long { return a == b ? 0 : charcodes[c].costs[a][b]; },
                    [&](int t) { return cellof(t, c); }, at_root);
                EXPECT_EQ(charcodes[c].steps, expected) << "rep " << rep << " char " << c << " tree " << text;
                long free_root = plain_sankoff(
                    tree, 4, [&](int a, int b) -> long { return a == b ? 0 : charcodes[c].costs[a][b]; },
                    [&](int t) { return cellof(t, c); }, 0xfu);
                if (free_root != expected) ++root_mattered;
            }
        }
    }
    EXPECT_GT(root_mattered, 0);
    EXPECT_STREQ(ram_check(), "");
}

// Six taxa: post_legs with armature and cover (two states each) and the lower
// level apophysis with its shape. The recoded character is rebuilt here from
// the definition: absent, then every combination (armature slowest); between
// combinations the sum of the dependents' changes (the apophysis level costs 2
// to gain with its shape, 1 to lose, 1 between shapes); gaining the legs costs
// 1 plus 1 per two-state quality plus the apophysis level's own gain or loss;
// losing them costs 1; the root keeps taxon 0's state.
TEST_F(RootStates, RecodedHierarchyLengthsFollowTheirDefinition)
{
    const char* rows[] = {"0?????", "0?????", "1000?0", "101101", "111110", "1[01]?111"};
    std::string text = "6 6\n";
    for (int t = 0; t < 6; ++t) {
        text += 't';
        text += std::to_string(t);
        text += ' ';
        text += rows[t];
        text += '\n';
    }
    ASSERT_TRUE(read_text(text + ";"));
    run(cnamescom, "{0 sup_post_legs absent present; {1 sub_post_legs_armature armed unarmed; {2 sub_post_legs_cover "
                   "scaly hairy; {3 sub_post_legs_sup_apophysis absent present; {4 sub_apophysis_shape spinose aspinose; "
                   "{5 other zero one;;");
    // the cells before recoding: combined state u = 1 + 6a + 3b + c
    std::vector<uint32_t> expected_cells(6);
    for (int t = 0; t < 6; ++t) {
        uint32_t legs = cellof(t, 0);
        if (legs == 1 || legs == MISSING) {
            expected_cells[static_cast<size_t>(t)] = legs;
            continue;
        }
        uint32_t out = (legs & 3) == 3 ? 1u : 0u;
        uint32_t apo_present = cellof(t, 3), shape = cellof(t, 4);
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 3; ++c) {
                    bool fits = (cellof(t, 1) >> a & 1) && (cellof(t, 2) >> b & 1);
                    // the apophysis level: absent, or present with a shape
                    fits = fits && (c == 0 ? (apo_present & 1) != 0 : (apo_present & 2) && (shape >> (c - 1) & 1));
                    if (fits) out |= 1u << (1 + 6 * a + 3 * b + c);
                }
        expected_cells[static_cast<size_t>(t)] = out;
    }
    std::string said = captured([] { run(smatrixcom, "&;"); });
    EXPECT_NE(said.find("Converted 2 character complexes"), std::string::npos) << said;
    ASSERT_EQ(charcodes[0].nstates, 13);
    for (int t = 0; t < 6; ++t) EXPECT_EQ(cellof(t, 0), expected_cells[static_cast<size_t>(t)]) << "taxon " << t;
    auto digits = [](int u, int* a, int* b, int* c) {
        *a = (u - 1) / 6;
        *b = (u - 1) / 3 % 2;
        *c = (u - 1) % 3;
    };
    auto apo = [](int x, int y) -> long { return x == y ? 0 : x == 0 ? 2 : y == 0 ? 1 : 1; };
    auto cost = [&](int u, int v) -> long {
        if (u == v) return 0;
        if (v == 0) return 1;
        int a2, b2, c2;
        digits(v, &a2, &b2, &c2);
        if (u == 0) return 3 + (c2 ? 2 : 1);
        int a1, b1, c1;
        digits(u, &a1, &b1, &c1);
        return (a1 != a2) + (b1 != b2) + apo(c1, c2);
    };
    for (int u = 0; u < 13; ++u)
        for (int v = 0; v < 13; ++v) ASSERT_EQ(u == v ? 0 : charcodes[0].costs[u][v], cost(u, v)) << u << ">" << v;
    std::vector<std::string> trees;
    all_trees(6, trees);
    optmem();
    for (const std::string& t : trees) {
        std::vector<short> tree = tree_from_text(t.c_str(), static_cast<size_t>(nodz));
        optimize(tree.data());
        long expected = plain_sankoff(tree, 13, cost, [&](int x) { return expected_cells[static_cast<size_t>(x)]; }, cellof(0, 0));
        EXPECT_EQ(charcodes[0].steps, expected) << t;
    }
    EXPECT_STREQ(ram_check(), "");
}
