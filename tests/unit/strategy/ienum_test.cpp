// "ienum" against a plain enumeration of every unrooted binary tree scored by
// the Fitch length of strategy_support.h: the same shortest length, the same
// number of shortest trees and the same topologies; a full buffer keeps a
// sample of them, and a refused command keeps the trees in memory.
#include "strategy/strategy_support.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using splits = std::set<uint32_t>;

// The splits of a tree given as parents, each as the side without taxon 0.
splits splits_of(const std::vector<int>& parent, int taxa)
{
    tree_walk walk(parent);
    std::vector<uint32_t> below(parent.size(), 0);
    for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
        size_t v = static_cast<size_t>(*it);
        if (static_cast<int>(v) < taxa) below[v] = 1u << v;
        for (int k : walk.kids[v]) below[v] |= below[static_cast<size_t>(k)];
    }
    uint32_t all = (1u << taxa) - 1;
    splits s;
    for (size_t v = 0; v < parent.size(); ++v) {
        uint32_t m = below[v];
        if (m & 1) m = all & ~m;
        if (__builtin_popcount(m) > 1 && __builtin_popcount(m) < taxa - 1) s.insert(m);
    }
    return s;
}

// Every shortest tree, by adding the taxa on every edge in turn.
struct all_shortest {
    const matrix_t& m;
    std::vector<int> parent;
    int best = 1 << 30;
    std::set<splits> trees;

    explicit all_shortest(const matrix_t& mat) : m(mat) {}
    void add(int k, int next)
    {
        if (k == m.taxa) {
            int len = fitch_length(m, parent);
            if (len < best) best = len, trees.clear();
            if (len == best) trees.insert(splits_of(parent, m.taxa));
            return;
        }
        for (int e = 0; e < next; ++e) {
            if (parent[static_cast<size_t>(e)] < 0 || (e >= k && e < m.taxa)) continue;
            int p = parent[static_cast<size_t>(e)];
            parent[static_cast<size_t>(next)] = p;
            parent[static_cast<size_t>(e)] = next;
            parent[static_cast<size_t>(k)] = next;
            add(k + 1, next + 1);
            parent[static_cast<size_t>(e)] = p;
            parent[static_cast<size_t>(k)] = -2;
            parent[static_cast<size_t>(next)] = -2;
        }
    }
    void run()
    {
        int n = 2 * m.taxa;
        parent.assign(static_cast<size_t>(n), -2);
        int r = m.taxa;
        parent[static_cast<size_t>(r)] = -1;
        parent[0] = parent[1] = parent[2] = r;
        add(3, r + 1);
    }
};

struct IenumTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

// The trees in memory, each as its splits.
std::set<splits> trees_in_memory(int taxa)
{
    std::set<splits> s;
    for (int i = 0; i < trees_in_mem; ++i) s.insert(splits_of(parents_of(mem_tree[i]), taxa));
    return s;
}

}  // namespace

TEST_F(IenumTest, FindsExactlyTheShortestTrees)
{
    std::mt19937 rng(30);
    for (int round = 0; round < 8; ++round) {
        int taxa = 7 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 5 + static_cast<int>(rng() % 6));
        all_shortest expect(m);
        expect.run();
        std::string out = run(xread_text(m) + "hold 5000; collapse none; ienum;");
        ASSERT_EQ(static_cast<int>(expect.trees.size()), trees_in_mem) << "round " << round << "\n" << out;
        std::set<splits> got;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            EXPECT_EQ(expect.best, fitch_length(m, parent)) << "round " << round;
            got.insert(splits_of(parent, taxa));
        }
        EXPECT_EQ(expect.trees, got) << "round " << round;
        EXPECT_NE(out.find("score " + std::to_string(expect.best)), std::string::npos) << out;
        // a full buffer keeps a sample of distinct shortest trees
        if (expect.trees.size() > 2) {
            out = run("hold 2; ienum &;");
            ASSERT_EQ(2, trees_in_mem) << out;
            EXPECT_NE(out.find("(sampled from " + std::to_string(expect.trees.size()) + " trees)"), std::string::npos)
                << out;
            for (int i = 0; i < 2; ++i) EXPECT_TRUE(expect.trees.count(splits_of(parents_of(mem_tree[i]), taxa)));
            // refused before searching: the trees stay
            out = run("ienum z;");
            EXPECT_NE(out.find("Wrong argument: z"), std::string::npos) << out;
            EXPECT_EQ(2, trees_in_mem);
        }
        TearDown();
        SetUp();
    }
}

namespace {

// A matrix of 2-5 states per character with missing and polymorphic entries
// and now and then a state found in one taxon only; with `continuous` two
// continuous characters come first.
std::string mixed_matrix(std::mt19937& rng, int taxa, int chars, bool continuous)
{
    std::vector<std::string> rows(static_cast<size_t>(taxa));
    for (int c = 0; c < chars; ++c) {
        int states = 2 + static_cast<int>(rng() % 4);
        int lone = rng() % 4 == 0 ? static_cast<int>(rng() % static_cast<unsigned>(taxa)) : -1;
        for (int t = 0; t < taxa; ++t) {
            std::string& row = rows[static_cast<size_t>(t)];
            unsigned roll = rng() % 30;
            if (t == lone) row += static_cast<char>('0' + states);
            else if (roll == 0) row += '?';
            else if (roll == 1) {
                int a = static_cast<int>(rng() % static_cast<unsigned>(states)), b = (a + 1) % states;
                char cell[] = {'[', static_cast<char>('0' + a), static_cast<char>('0' + b), ']', 0};
                row += cell;
            } else row += static_cast<char>('0' + rng() % static_cast<unsigned>(states));
        }
    }
    std::string text = continuous ? "nstates 32;\n" : "";
    text += "xread " + std::to_string(chars + (continuous ? 2 : 0)) + " " + std::to_string(taxa) + "\n";
    if (continuous) {
        text += "&[cont]\n";
        for (int t = 0; t < taxa; ++t) {
            char line[64];
            snprintf(line, sizeof line, "T%i %.1f %.1f\n", t, rng() % 30 / 10.0, rng() % 25 / 10.0);
            text += line;
        }
        text += "&[num]\n";
    }
    for (int t = 0; t < taxa; ++t) {
        text += 'T';
        text += std::to_string(t);
        text += ' ';
        text += rows[static_cast<size_t>(t)];
        text += '\n';
    }
    return text + ";\n";
}

struct found {
    std::set<splits> trees;
    std::string line;  // the closing line
};

}  // namespace

// The bound on the steps of the taxa still to come prunes partial trees only:
// "ienum" with it finds the same trees and score as "ienum -" without it and
// as the best of "alltrees", for every kind of character and weighting.
TEST_F(IenumTest, BoundKeepsTheSameTrees)
{
    std::mt19937 rng(2730);
    const char* settings[] = {
        "",                                         // non-additive
        "ccode + 0 2 4 6 8 10;",                    // additive beside non-additive
        "ccode + .;",                               // all additive
        "costs 1 3 = 0/1 1 1/0 2 0/2 3 2/0 1;",    // step matrices: no bound
        "",                                         // continuous beside discrete
        "ccode + 1 3 5; zolf =3;",                  // implied weighting: no bound
        "subopt 2;",                                // suboptimal trees
    };
    const int kinds = static_cast<int>(sizeof settings / sizeof settings[0]);
    for (int round = 0; round < 4 * kinds; ++round) {
        int kind = round % kinds;
        int taxa = 6 + round % 3;
        int chars = 6 + static_cast<int>(rng() % 8);
        std::string setup = mixed_matrix(rng, taxa, chars, kind == 4) + "hold 20000; collapse none; " + settings[kind];
        auto enumerate = [&](const char* command) {
            std::string out = run(command);
            found f;
            size_t at = out.rfind("Implicit enumeration,");
            if (at == std::string::npos) at = out.rfind("Best score");
            if (at != std::string::npos) f.line = out.substr(at, out.find('\n', at) - at);
            f.trees = trees_in_memory(taxa);
            return f;
        };
        run(setup);
        found plain = enumerate("ienum -;");
        found bounded = enumerate("ienum;");
        ASSERT_FALSE(plain.trees.empty()) << "round " << round << "\n" << setup << plain.line;
        EXPECT_EQ(plain.line, bounded.line) << "round " << round << "\n" << setup;
        EXPECT_EQ(plain.trees, bounded.trees) << "round " << round << "\n" << setup;
        if (kind != 6) {
            found all = enumerate("alltrees; best;");
            EXPECT_EQ(plain.trees, all.trees) << "round " << round << "\n" << setup;
        }
        TearDown();
        SetUp();
    }
}

namespace {

void put(std::string& s, int v)
{
    s += ' ';
    s += std::to_string(v);
}

}  // namespace

// Under constraints "ienum" finds exactly the shortest of the trees that keep
// every positive group and every group of the tree constraint and break every
// negative group: every tree of "alltrees", scored and filtered in the test.
TEST_F(IenumTest, ConstrainedFindsTheShortestAllowedTrees)
{
    std::mt19937 rng(3011);
    int longer = 0;  // rounds where the constraints cost steps
    for (int round = 0; round < 16; ++round) {
        int taxa = 7 + round % 2;
        matrix_t m = random_fitch_matrix(rng, taxa, 6 + static_cast<int>(rng() % 5));
        // taxa 1.. in random order, cut into blocks: the groups are runs of it
        std::vector<int> order;
        for (int t = 1; t < taxa; ++t) order.push_back(t);
        std::shuffle(order.begin(), order.end(), rng);
        auto mask = [&](int from, int n) {
            uint32_t g = 0;
            for (int k = from; k < from + n; ++k) g |= 1u << order[static_cast<size_t>(k)];
            return g;
        };
        auto list = [&](uint32_t g) {
            std::string s = "[";
            for (int t = 0; t < taxa; ++t)
                if (g >> t & 1) put(s, t);
            return s + " ]";
        };
        std::vector<uint32_t> keep, broken;
        std::string force = "force";
        int kind = round % 4;
        if (kind == 0 || kind == 3) {
            keep.push_back(mask(0, 2));
            force += " + ";
            force += list(keep.back());
            if (kind == 0) {
                keep.push_back(mask(0, 4));
                force += list(keep.back());
            }
        }
        if (kind == 1 || kind == 3) {
            broken.push_back(mask(2, 2));
            broken.push_back(mask(1, 3));
            force += " - ";
            force += list(broken[0]);
            force += list(broken[1]);
        }
        if (kind == 2 || kind == 3) {
            // (0 (a b c) (d e) rest...), or (0 (a b c d) (e f) rest...) beside the other groups
            int n1 = kind == 2 ? 3 : 4, n2 = 2;
            keep.push_back(mask(0, n1));
            keep.push_back(mask(n1, n2));
            std::string tree = "(0 (";
            for (int k = 0; k < n1; ++k) put(tree, order[static_cast<size_t>(k)]);
            tree += ") (";
            for (int k = n1; k < n1 + n2; ++k) put(tree, order[static_cast<size_t>(k)]);
            tree += ")";
            for (int k = n1 + n2; k < taxa - 1; ++k) put(tree, order[static_cast<size_t>(k)]);
            force += " = ";
            force += tree;
            force += ")";
        }
        run(xread_text(m) + "hold 20000; collapse none; alltrees;");
        int best = 1 << 30, free_best = 1 << 30;
        std::set<splits> expect;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            splits s = splits_of(parent, taxa);
            free_best = std::min(free_best, fitch_length(m, parent));
            bool ok = true;
            for (uint32_t g : keep) ok = ok && s.count(g);
            for (uint32_t g : broken) ok = ok && !s.count(g);
            if (!ok) continue;
            int len = fitch_length(m, parent);
            if (len < best) best = len, expect.clear();
            if (len == best) expect.insert(s);
        }
        ASSERT_FALSE(expect.empty()) << "round " << round;
        if (best > free_best) ++longer;
        std::string out = run(force + "; constrain =; ienum;");
        std::set<splits> got;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            EXPECT_EQ(best, fitch_length(m, parent)) << "round " << round;
            got.insert(splits_of(parent, taxa));
        }
        EXPECT_EQ(expect, got) << "round " << round << ": " << force << "\n" << out;
        TearDown();
        SetUp();
    }
    EXPECT_GT(longer, 8);
}

// With a suboptimal limit "ienum" keeps every tree within the limit of the
// best score: the same trees as "alltrees" filtered by "best" with the limit,
// on matrices with additive characters, polymorphic and missing entries. A
// better complete tree met while a level is scanned must drop only the
// records that fall outside the limit of the new best.
TEST_F(IenumTest, SuboptimalKeepsEveryTreeWithinTheLimit)
{
    std::mt19937 rng(4646);
    for (int round = 0; round < 20; ++round) {
        int taxa = 7 + round % 3;
        int chars = 6 + static_cast<int>(rng() % 4);
        int limit = 1 + round % 2;
        std::string setup = mixed_matrix(rng, taxa, chars, false) + "hold 140000; collapse none; ";
        if (round % 4 < 2) setup += "ccode + " + std::to_string(rng() % static_cast<unsigned>(chars)) + ";";
        setup += " subopt " + std::to_string(limit) + ";";
        run(setup);
        auto trees = [taxa] { return trees_in_memory(taxa); };
        std::string out = run("ienum;");
        std::set<splits> got = trees();
        ASSERT_FALSE(got.empty()) << "round " << round << "\n" << setup << out;
        EXPECT_EQ(static_cast<size_t>(trees_in_mem), got.size()) << "round " << round;
        run("alltrees; best " + std::to_string(limit) + ";");
        EXPECT_EQ(trees(), got) << "round " << round << "\n" << setup << out;
        TearDown();
        SetUp();
    }
}

// A run stopped by the clock keeps the tree of its first bound: with a
// second of time and thirty taxa the enumeration cannot end, and the buffer
// holds at least that tree, scored as reported.
TEST_F(IenumTest, StoppedRunKeepsTheBestTreeFound)
{
    std::mt19937 rng(4647);
    matrix_t m = random_fitch_matrix(rng, 30, 40);
    std::string out = run(xread_text(m) + "hold 1000; timeout 0:00:01; ienum;");
    ASSERT_NE(out.find("NOTE: implicit enumeration completed only"), std::string::npos) << out;
    ASSERT_GE(trees_in_mem, 1) << out;
    int best = 1 << 30;
    for (int i = 0; i < trees_in_mem; ++i) best = std::min(best, fitch_length(m, parents_of(mem_tree[i])));
    EXPECT_NE(out.find("trees found, score " + std::to_string(best)), std::string::npos) << out;
    run("timeout 0:00:00;");
}

namespace {

// A matrix of 2-4 states per character with missing and polymorphic cells
// (in some characters every single cell in state 0), most characters with step matrices of random costs from 1 to 5 in each
// direction, and often one taxon the copy of another (its cheapest place
// costs nothing, so partial trees reach the best score before the last taxon
// is added).
std::string asymmetric_matrix(std::mt19937& rng, int taxa, int chars)
{
    std::vector<std::string> rows(static_cast<size_t>(taxa));
    std::string costs;
    char text[64];
    for (int c = 0; c < chars; ++c) {
        int states = 2 + static_cast<int>(rng() % 3);
        // now and then the single cells all agree and the other states come
        // in polymorphic cells only: the minimum steps are then approximate
        bool agree = rng() % 4 == 0;
        for (auto& row : rows) {
            unsigned roll = rng() % 25;
            int a = static_cast<int>(rng() % static_cast<unsigned>(states));
            if (agree) roll = roll < 15 ? 25 : 4;
            if (roll == 25) snprintf(text, sizeof text, "0");
            else if (roll < 2) snprintf(text, sizeof text, "?");
            else if (roll < 5) snprintf(text, sizeof text, "[%i%i]", std::min(a, (a + 1) % states), std::max(a, (a + 1) % states));
            else snprintf(text, sizeof text, "%i", a);
            row += text;
        }
        if (rng() % 5 < 3) {
            snprintf(text, sizeof text, "ccode ( %i; costs %i =", c, c);
            costs += text;
            for (int a = 0; a < states; ++a)
                for (int b = 0; b < states; ++b)
                    if (a != b) {
                        snprintf(text, sizeof text, " %i>%i %u", a, b, 1 + static_cast<unsigned>(rng() % 5));
                        costs += text;
                    }
            costs += ";\n";
        }
    }
    if (rng() % 10 < 7) {
        size_t a = 1 + rng() % static_cast<unsigned>(taxa - 1), b = 1 + rng() % static_cast<unsigned>(taxa - 2);
        if (b >= a) ++b;
        rows[b] = rows[a];
    }
    snprintf(text, sizeof text, "costs >;\nxread %i %i\n", chars, taxa);
    std::string data = text;
    for (int t = 0; t < taxa; ++t) {
        snprintf(text, sizeof text, "T%i ", t);
        data += text;
        data += rows[static_cast<size_t>(t)];
        data += '\n';
    }
    return data + ";\n" + costs;
}

// The number after "score " in the line of out that starts with lead, "" when none.
std::string score_after(const std::string& out, const std::string& lead)
{
    size_t at = out.rfind(lead);
    if (at == std::string::npos) return "";
    size_t s = out.find("score ", at);
    if (s == std::string::npos) return "";
    s += 6;
    size_t e = s;
    while (e < out.size() && (isdigit(static_cast<unsigned char>(out[e])) || out[e] == '.')) ++e;
    if (e > s && out[e - 1] == '.') --e;
    return out.substr(s, e - s);
}

}  // namespace

// Step matrices with asymmetric costs, under implied weighting of several
// concavities and under plain costs, with and without suboptimal trees:
// "ienum" keeps the trees that "alltrees" scores best (within the limit) by
// the optimization of trees in memory, and reports the score "alltrees"
// gives them.
TEST_F(IenumTest, AsymmetricCostsUnderImpliedWeightingFindTheBestTrees)
{
    std::mt19937 rng(2121);
    const char* weightings[] = {"zolf =1;", "zolf =2;", "zolf =3;", "zolf =5.5;", "zolf -;"};
    for (int round = 0; round < 80; ++round) {
        int taxa = 6 + round % 3;
        const char* weighting = weightings[round % 5];
        bool plain = round % 5 == 4;
        const char* limit = round % 4 != 3 ? "0" : plain ? "1" : "0.2";
        std::string setup = weighting;
        setup += "\n";
        setup += asymmetric_matrix(rng, taxa, 4 + static_cast<int>(rng() % 6));
        setup += "hold 20000; collapse none; subopt ";
        setup += limit;
        setup += ";";
        run(setup);
        auto trees = [taxa] { return trees_in_memory(taxa); };
        std::string out = run("ienum;");
        std::set<splits> got = trees();
        std::string score = score_after(out, "Implicit enumeration,");
        std::string all = "alltrees; best ";
        all += limit;
        out += run(all + ";");
        std::string context = "round " + std::to_string(round) + "\n" + setup + "\n" + out;
        ASSERT_FALSE(got.empty()) << context;
        EXPECT_EQ(trees(), got) << context;
        EXPECT_NEAR(atof(score_after(out, "trees retained").c_str()), atof(score.c_str()), 1e-5) << context;
        if (HasFailure()) return;
        TearDown();
        SetUp();
    }
}
