// Step-matrix characters defined with "costs": their lengths on random trees
// against a plain Sankoff count written here, their minimum steps against the
// best of all trees, and "mult" against an exhaustive search (branch and
// bound over every tree rooted at taxon 0, as the program roots them).
#include "data_support.h"
#include "data/costs.h"
#include "data/minmax.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "search/strategy/mult.h"
#include "search/swap/swappers.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t ANY = 0xffffffffu;    // a missing cell in the test's own matrix

struct sank_char {
    int states = 0;
    std::vector<std::vector<int>> cost;   // cost[from][to]
};

struct sank_data {
    int taxa = 0;
    std::vector<sank_char> chars;
    std::vector<std::vector<uint32_t>> cells;  // per taxon, per character
};

enum class kind { general, symmetric, equal, state_tree };

sank_char random_costs(std::mt19937& rng, kind k)
{
    sank_char c;
    c.states = 3 + static_cast<int>(rng() % 3);
    size_t n = static_cast<size_t>(c.states);
    c.cost.assign(n, std::vector<int>(n, 0));
    if (k == kind::state_tree) {
        // path lengths on a random tree of unit edges
        std::vector<int> parent(n, -1);
        for (size_t s = 1; s < n; ++s) parent[s] = static_cast<int>(rng() % s);
        auto path = [&](int a, int b) {
            std::vector<int> up;
            for (int x = a; x >= 0; x = parent[static_cast<size_t>(x)]) up.push_back(x);
            int steps_b = 0;
            for (int y = b;; y = parent[static_cast<size_t>(y)], ++steps_b) {
                auto at = std::find(up.begin(), up.end(), y);
                if (at != up.end()) return static_cast<int>(at - up.begin()) + steps_b;
            }
        };
        for (size_t a = 0; a < n; ++a)
            for (size_t b = 0; b < n; ++b) c.cost[a][b] = path(static_cast<int>(a), static_cast<int>(b));
        return c;
    }
    int common = 1 + static_cast<int>(rng() % 3);
    for (size_t a = 0; a < n; ++a)
        for (size_t b = 0; b < n; ++b) {
            if (a == b) continue;
            if (k == kind::equal) c.cost[a][b] = common;
            else if (k == kind::symmetric && b < a) c.cost[a][b] = c.cost[b][a];
            else c.cost[a][b] = 1 + static_cast<int>(rng() % 5);
        }
    return c;
}

sank_data random_sank_data(std::mt19937& rng, int taxa, int chars, bool poly, bool missing)
{
    sank_data d;
    d.taxa = taxa;
    const kind kinds[] = {kind::general, kind::symmetric, kind::equal, kind::state_tree};
    for (int c = 0; c < chars; ++c) d.chars.push_back(random_costs(rng, kinds[rng() % 4]));
    d.cells.assign(static_cast<size_t>(taxa), std::vector<uint32_t>(static_cast<size_t>(chars)));
    for (int c = 0; c < chars; ++c) {
        unsigned n = static_cast<unsigned>(d.chars[static_cast<size_t>(c)].states);
        for (int t = 0; t < taxa; ++t) {
            uint32_t v = 1u << (rng() % n);
            if (poly && rng() % 8 == 0) v |= 1u << (rng() % n);
            if (missing && rng() % 10 == 0) v = ANY;
            d.cells[static_cast<size_t>(t)][static_cast<size_t>(c)] = v;
        }
    }
    return d;
}

std::string cell_text(uint32_t v)
{
    if (v == ANY) return "?";
    std::string s;
    for (int b = 0; b < 32; ++b)
        if (v >> b & 1) s += static_cast<char>('0' + b);
    return s.size() > 1 ? (text_of() << '[' << s << ']').s : s;
}

// The matrix, every character a step-matrix character, and the costs.
std::string commands(const sank_data& d)
{
    size_t nchar = d.chars.size();
    text_of text;
    text << "xread " << nchar << " " << d.taxa << "\n";
    for (int t = 0; t < d.taxa; ++t) {
        text << "T" << t << " ";
        for (uint32_t v : d.cells[static_cast<size_t>(t)]) text << cell_text(v);
        text << "\n";
    }
    text << ";\nccode ( 0.;\n";
    for (size_t c = 0; c < nchar; ++c) {
        const sank_char& sc = d.chars[c];
        text << "costs " << c << " =";
        for (int a = 0; a < sc.states; ++a)
            for (int b = 0; b < sc.states; ++b)
                if (a != b) text << " " << a << ">" << b << " " << sc.cost[static_cast<size_t>(a)][static_cast<size_t>(b)];
        text << ";\n";
    }
    return text.s;
}

// Children lists of a tree given by parents (-1 at the root, -2 absent).
struct rooted {
    std::vector<std::vector<int>> kids;
    std::vector<int> order;               // every node after its children
    int root = -1;

    explicit rooted(const std::vector<int>& parent)
    {
        kids.resize(parent.size());
        for (size_t v = 0; v < parent.size(); ++v) {
            if (parent[v] == -2) continue;
            if (parent[v] == -1) root = static_cast<int>(v);
            else kids[static_cast<size_t>(parent[v])].push_back(static_cast<int>(v));
        }
        std::vector<int> stack = {root};
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            order.push_back(v);
            for (int k : kids[static_cast<size_t>(v)]) stack.push_back(k);
        }
        std::reverse(order.begin(), order.end());
    }
};

// The program's costs and cells of character c, as the length must use them.
struct sank_view {
    int states;
    std::vector<std::vector<int>> cost;
    std::vector<uint32_t> cells;

    explicit sank_view(int c)
    {
        const charcode_rec& r = charcodes[c];
        states = r.nstates;
        cost.assign(static_cast<size_t>(states), std::vector<int>(static_cast<size_t>(states)));
        for (int a = 0; a < states; ++a)
            for (int b = 0; b < states; ++b) cost[static_cast<size_t>(a)][static_cast<size_t>(b)] = r.costs[a][b];
        for (int t = 0; t < nt; ++t) cells.push_back(cellof(t, c));
    }
};

// Sankoff length of one character on a rooted tree whose first nodes are the
// leaves of the view's cells; any state at the root.
int sankoff(const sank_view& v, const rooted& tree)
{
    const int INF = 1 << 28;
    size_t n = static_cast<size_t>(v.states);
    int leaves = static_cast<int>(v.cells.size());
    std::vector<std::vector<int>> best(tree.kids.size(), std::vector<int>(n, 0));
    for (int node : tree.order) {
        std::vector<int>& here = best[static_cast<size_t>(node)];
        if (node < leaves) {
            uint32_t cell = v.cells[static_cast<size_t>(node)];
            for (size_t s = 0; s < n; ++s) here[s] = cell == MISSING || (cell >> s & 1) ? 0 : INF;
        }
        for (int k : tree.kids[static_cast<size_t>(node)])
            for (size_t s = 0; s < n; ++s) {
                int cheapest = INF;
                for (size_t t = 0; t < n; ++t)
                    cheapest = std::min(cheapest, v.cost[s][t] + best[static_cast<size_t>(k)][t]);
                here[s] = std::min(INF, here[s] + cheapest);
            }
    }
    return *std::min_element(best[static_cast<size_t>(tree.root)].begin(), best[static_cast<size_t>(tree.root)].end());
}

std::vector<int> parents_of(const short* tree)
{
    std::vector<int> p(static_cast<size_t>(nodz), -2);
    for (int v = 0; v < tree[nt]; ++v) {
        if (v == nt) p[static_cast<size_t>(v)] = -1;
        else p[static_cast<size_t>(v)] = tree[v];
    }
    return p;
}

// A random binary tree over all taxa as parenthetical text.
std::string random_tree_text(std::mt19937& rng, int taxa)
{
    std::vector<std::string> parts;
    for (int t = 0; t < taxa; ++t) parts.push_back((text_of() << "T" << t).s);
    while (parts.size() > 1) {
        size_t a = rng() % parts.size();
        std::string first = parts[a];
        parts.erase(parts.begin() + static_cast<long>(a));
        size_t b = rng() % parts.size();
        parts[b] = (text_of() << "(" << first << " " << parts[b] << ")").s;
    }
    return parts[0];
}

// The shortest total over every tree rooted at leaf 0 (the root node, numbered
// as many as the leaves, above it), adding leaves one at a time on every edge
// and abandoning partial trees already too long (with the triangle inequality
// a leaf never shortens a tree).
struct exhaustive {
    std::vector<sank_view> views;
    std::vector<int> parent;
    int leaves = 0;
    int best = INT_MAX;

    int length() const
    {
        rooted tree(parent);
        int sum = 0;
        for (const sank_view& v : views) sum += sankoff(v, tree);
        return sum;
    }

    void add(int k, int next_node)
    {
        int here = length();
        if (here >= best) return;
        if (k == leaves) {
            best = here;
            return;
        }
        for (int v = 1; v < next_node; ++v) {
            if (v == leaves || parent[static_cast<size_t>(v)] < 0) continue;
            int above = parent[static_cast<size_t>(v)];
            parent[static_cast<size_t>(next_node)] = above;
            parent[static_cast<size_t>(v)] = next_node;
            parent[static_cast<size_t>(k)] = next_node;
            add(k + 1, next_node + 1);
            parent[static_cast<size_t>(v)] = above;
            parent[static_cast<size_t>(next_node)] = -2;
            parent[static_cast<size_t>(k)] = -2;
        }
    }

    int run()
    {
        leaves = static_cast<int>(views[0].cells.size());
        parent.assign(static_cast<size_t>(2 * leaves - 1), -2);
        parent[static_cast<size_t>(leaves)] = -1;
        parent[0] = parent[1] = leaves;
        add(2, leaves + 1);
        return best;
    }

    // every character of the data, rooted at taxon 0 as the program roots trees
    int run_all()
    {
        for (int c = 0; c < nc; ++c) views.emplace_back(c);
        return run();
    }
};

int reported_best(const std::string& out)
{
    size_t at = out.rfind("\nBest score");
    if (at == std::string::npos) return -1;
    return atoi(out.c_str() + out.find(':', at) + 1);
}

struct StepMatrixTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    void TearDown() override
    {
        mult_replications = mult_hold = 10;
        mult_swapper = tbrswap;
        ShellTest::TearDown();
    }
};

} // namespace

// Costs typed with "costs", repaired for the triangle inequality, give every
// character the length of a plain Sankoff count on random trees, symmetric or
// not, with polymorphic and missing cells.
TEST_F(StepMatrixTest, LengthsOnRandomTreesMatchPlainSankoff)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 24; ++round) {
        int taxa = 6 + round % 7;
        sank_data d = random_sank_data(rng, taxa, 6, round % 2 == 1, round % 3 == 2);
        std::string out = run((text_of() << commands(d) << "tread " << random_tree_text(rng, taxa) << ";").s);
        ASSERT_EQ(trees_in_mem, 1) << out;
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            const sank_char& given = d.chars[static_cast<size_t>(c)];
            // the repair gives the cheapest path between every two states
            std::vector<std::vector<int>> closure = given.cost;
            int n = std::min<int>(r.allstates, given.states);
            for (int k = 0; k < n; ++k)
                for (int a = 0; a < n; ++a)
                    for (int b = 0; b < n; ++b)
                        closure[static_cast<size_t>(a)][static_cast<size_t>(b)] =
                            std::min(closure[static_cast<size_t>(a)][static_cast<size_t>(b)],
                                     closure[static_cast<size_t>(a)][static_cast<size_t>(k)] +
                                         closure[static_cast<size_t>(k)][static_cast<size_t>(b)]);
            if (r.allstates >= 3) {
                set_charcodes();
                for (int a = 0; a < n; ++a)
                    for (int b = 0; b < n; ++b)
                        ASSERT_EQ(r.costs[a][b], closure[static_cast<size_t>(a)][static_cast<size_t>(b)])
                            << "round " << round << " char " << c << " " << a << ">" << b;
            }
        }
        ASSERT_FALSE(fails([] { optmem(); }));
        rooted tree(parents_of(mem_tree[0]));
        for (int k = 0; k < 3; ++k) {
            if (k) {
                run((text_of() << "keep 0; tread " << random_tree_text(rng, taxa) << ";").s);
                ASSERT_FALSE(fails([] { optmem(); }));
                tree = rooted(parents_of(mem_tree[0]));
            }
            downpass(mem_tree[0]);
            for (int c = 0; c < nc; ++c)
                EXPECT_EQ(charcodes[c].steps, sankoff(sank_view(c), tree))
                    << "round " << round << " tree " << k << " char " << c << "\n"
                    << commands(d);
        }
        TearDown();
        SetUp();
    }
}

// The fewest steps of a step-matrix character is the length of its best
// tree; without polymorphic cells the estimate finds it, with them it never
// goes above it nor above the steps on the bush.
TEST_F(StepMatrixTest, MinimumStepsAreThoseOfTheBestTree)
{
    std::mt19937 rng(8);
    for (int round = 0; round < 40; ++round) {
        bool poly = round % 3 == 2;
        sank_data d = random_sank_data(rng, 6, 4, poly, false);
        run(commands(d));
        set_charcodes();
        for (int c = 0; c < nc; ++c) {
            // an all-missing leaf 0 lets the root lie anywhere among the taxa
            exhaustive e;
            e.views.emplace_back(c);
            e.views[0].cells.insert(e.views[0].cells.begin(), MISSING);
            e.run();
            const charcode_rec& r = charcodes[c];
            EXPECT_LE(r.minsteps, r.maxsteps) << "round " << round << " char " << c;
            if (poly) EXPECT_LE(r.minsteps, e.best) << "round " << round << " char " << c << "\n" << commands(d);
            else EXPECT_EQ(r.minsteps, e.best) << "round " << round << " char " << c << "\n" << commands(d);
        }
        TearDown();
        SetUp();
    }
}

// A user maximum of states lets the fewest steps pass through states no taxon
// has, and only where that pays: with the taxa holding the lower states only,
// the minimum lies between the exact bound over every allowed state and the
// best tree of taxa, never above the steps on the bush. A maximum below the
// states seen leaves them all in the optimization.
TEST_F(StepMatrixTest, UserMaximumStatesAreUsedOnlyWhereTheyPay)
{
    std::mt19937 rng(4649);
    for (int round = 0; round < 30; ++round) {
        sank_data d = random_sank_data(rng, 6, 4, false, false);
        int fewest = 5;
        for (const sank_char& sc : d.chars) fewest = std::min(fewest, sc.states);
        for (auto& row : d.cells)
            for (uint32_t& v : row) v = 1u << (rng() % 2 + (round % 3 == 0 ? 1 : 0));
        int M = round % 5 == 4 ? 1 : fewest;
        run((text_of() << commands(d) << "usminmax +" << M << " 0 1 2 3;").s);
        set_charcodes();
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (fmems(r.present) < 2) continue;
            ASSERT_GE(r.nstates, std::max(M, fhibix(r.present) + 1)) << "round " << round;
            exhaustive e;
            e.views.emplace_back(c);
            e.views[0].cells.insert(e.views[0].cells.begin(), MISSING);
            e.run();
            EXPECT_LE(r.minsteps, r.maxsteps) << "round " << round << " char " << c;
            EXPECT_LE(r.minsteps, e.best) << "round " << round << " char " << c << "\n" << commands(d);
            EXPECT_GE(r.minsteps, sankoff_steiner_bound(c)) << "round " << round << " char " << c << "\n" << commands(d);
        }
        TearDown();
        SetUp();
    }
}

TEST_F(StepMatrixTest, MinimumStepsOfHandPickedMatrices)
{
    struct example {
        const char* column;
        const char* costs;
        int minsteps;
    } examples[] = {
        // state 1, in no taxon, joins the three others
        {"002233", "0/1 1 1/2 1 1/3 1 0/2 2 0/3 2 2/3 2", 3},
        // one-way costs: the cheap direction from the root
        {"0011", "0>1 1 1>0 5", 1},
        {"0011", "0>1 5 1>0 1", 1},
        // a state tree 0-1-2 / 1-3 with state 1 absent
        {"002233", "0/1 1 1/2 1 1/3 1 0/2 2 0/3 2 2/3 2", 3},
        {"01[23]3", "0/1 1 1/2 1 2/3 1 0/2 2 1/3 2 0/3 3", 3},
    };
    for (const example& e : examples) {
        std::vector<std::string> cells;
        for (size_t k = 0; e.column[k];) {
            std::string cell(1, e.column[k]);
            if (e.column[k] == '[') cell = std::string(e.column + k, strchr(e.column + k, ']') + 1);
            k += cell.size();
            cells.push_back(cell);
        }
        text_of text;
        text << "xread 1 " << cells.size() << "\n";
        for (size_t t = 0; t < cells.size(); ++t) text << "T" << t << " " << cells[t] << "\n";
        run((text << ";\nccode ( 0;\ncosts 0 = " << e.costs << ";").s);
        set_charcodes();
        EXPECT_EQ(charcodes[0].minsteps, e.minsteps) << e.column << " " << e.costs;
    }
}

// "mult" on 8 to 10 taxa with general, symmetric, equal-cost and state-tree
// matrices finds the shortest length there is, and keeps trees of that length.
TEST_F(StepMatrixTest, MultFindsTheExhaustiveOptimum)
{
    std::mt19937 rng(2025);
    const char* settings[] = {"mult;", "mult = replications 10 hold 20 spr;", "mult = replications 10 hold 10 tbr;"};
    for (int round = 0; round < 9; ++round) {
        int taxa = 8 + round % 3;
        sank_data d = random_sank_data(rng, taxa, 5, round % 2 == 1, round % 4 == 3);
        std::string out = run((text_of() << commands(d) << "hold 100;" << settings[round % 3]).s);
        int shortest = exhaustive().run_all();
        EXPECT_EQ(shortest, reported_best(out)) << "round " << round << "\n" << commands(d) << out;
        ASSERT_GT(trees_in_mem, 0);
        for (int i = 0; i < trees_in_mem; ++i) {
            rooted tree(parents_of(mem_tree[i]));
            int length = 0;
            for (int c = 0; c < nc; ++c) length += sankoff(sank_view(c), tree);
            EXPECT_EQ(shortest, length) << "round " << round << " tree " << i;
        }
        TearDown();
        SetUp();
    }
}

// The exact bound of the fewest steps equals the best tree with the root
// free (an all-missing leaf 0 lets it lie anywhere), polymorphic cells
// included; and every character the packing takes as uninformative has every
// tree, rooted at taxon 0 as the program roots them, as long as its bush.
// Characters of two or three scattered states on many taxa are often
// uninformative, so both paths of the test are taken.
TEST_F(StepMatrixTest, SteinerBoundIsTheBestTreeAndDropsOnlyConstantCharacters)
{
    std::mt19937 rng(77);
    int dropped_general = 0;
    for (int round = 0; round < 40; ++round) {
        bool poly = round % 2 == 1;
        int taxa = 5 + round % 3;
        sank_data d = random_sank_data(rng, taxa, 4, poly, round % 5 == 4);
        // most taxa share state 0: one or two others make a character constant
        for (int t = 0; t < taxa; ++t)
            for (size_t c = 0; c < d.chars.size(); ++c)
                if (rng() % 3 && d.cells[static_cast<size_t>(t)][c] != ANY) d.cells[static_cast<size_t>(t)][c] = 1;
        run(commands(d));
        set_charcodes();
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            exhaustive free_root;
            free_root.views.emplace_back(c);
            free_root.views[0].cells.insert(free_root.views[0].cells.begin(), MISSING);
            free_root.run();
            int bound = sankoff_steiner_bound(c);
            bool repaired = r.allstates >= 3;
            if (repaired) EXPECT_EQ(bound, free_root.best) << "round " << round << " char " << c << "\n" << commands(d);
            else EXPECT_LE(bound, free_root.best) << "round " << round << " char " << c << "\n" << commands(d);
            // the packing asks only when the minimum meets the maximum
            if (r.minsteps < r.maxsteps || !sankoff_min_exact(r)) continue;
            exhaustive rooted_at_0;
            rooted_at_0.views.emplace_back(c);
            rooted_at_0.run();
            EXPECT_EQ(rooted_at_0.best, r.maxsteps) << "round " << round << " char " << c << "\n" << commands(d);
            bool unit = true;
            for (int a = 0; a < r.nstates; ++a)
                for (int b = 0; b < r.nstates; ++b) unit = unit && (a == b || r.costs[a][b] == 1);
            if (r.maxsteps > 0 && (!unit || r.haspoly)) ++dropped_general;
        }
        TearDown();
        SetUp();
    }
    EXPECT_GT(dropped_general, 5);
}
