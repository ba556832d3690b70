// The tree check of arrays that are to become trees: random proper trees pass,
// and every array it accepts, however it was made, is a proper tree when
// walked from the root (checked here without the check's own code).
#include "script/treevars.h"
#include <gtest/gtest.h>
#include <random>
#include <vector>

using tree_t = std::vector<short>;

// A random tree over some of the given taxa (the others left out, ancestor 0),
// with polytomies: subtrees are joined two or three at a time under new
// nodes numbered from taxa + 1; the last join is the root, taxa.
static tree_t random_tree(std::mt19937& rng, int taxa)
{
    tree_t t(static_cast<size_t>(2 * taxa - 1), 0);
    std::vector<int> open;
    for (int i = 0; i < taxa; ++i)
        if (rng() % 5) open.push_back(i);
    if (open.size() < 2) open = {0, 1};
    int next = taxa + 1;
    for (;;) {
        size_t k = open.size() >= 3 && rng() % 3 == 0 ? 3 : 2;
        bool last = k == open.size();
        int node = last ? taxa : next++;
        for (size_t j = 0; j < k; ++j) {
            size_t at = rng() % open.size();
            t[static_cast<size_t>(open[at])] = static_cast<short>(node);
            open.erase(open.begin() + static_cast<long>(at));
        }
        if (last) break;
        open.push_back(node);
    }
    t[static_cast<size_t>(taxa)] = static_cast<short>(next);
    return t;
}

// Walks the array from the root through lists of descendants: a proper tree
// reaches every node that has an ancestor, and each internal node it reaches
// has two descendants or more.
static bool walks_as_tree(const tree_t& t, int taxa)
{
    int r = t[static_cast<size_t>(taxa)];
    if (r <= taxa || r > static_cast<int>(t.size())) return false;
    std::vector<std::vector<int>> below(static_cast<size_t>(r));
    for (int i = 0; i < r; ++i) {
        if (i == taxa || (i < taxa && !t[static_cast<size_t>(i)])) continue;
        int a = t[static_cast<size_t>(i)];
        if (a < taxa || a >= r) return false;
        below[static_cast<size_t>(a)].push_back(i);
    }
    std::vector<char> reached(static_cast<size_t>(r), 0);
    std::vector<int> stack{taxa};
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        if (reached[static_cast<size_t>(v)]) return false;
        reached[static_cast<size_t>(v)] = 1;
        if (v >= taxa && below[static_cast<size_t>(v)].size() < 2) return false;
        for (int d : below[static_cast<size_t>(v)]) stack.push_back(d);
    }
    for (int i = 0; i < r; ++i)
        if ((i >= taxa || t[static_cast<size_t>(i)]) && !reached[static_cast<size_t>(i)]) return false;
    return true;
}

TEST(TreeCheck, RandomTreesPass)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        int taxa = 3 + static_cast<int>(rng() % 12);
        tree_t t = random_tree(rng, taxa);
        ASSERT_TRUE(walks_as_tree(t, taxa));
        EXPECT_EQ(check_tree_array(t.data(), taxa, static_cast<int>(t.size())).kind, tree_fault::none);
    }
}

TEST(TreeCheck, WhatItAcceptsIsATree)
{
    std::mt19937 rng(11);
    int accepted = 0;
    std::vector<int> refused(6, 0);
    for (int round = 0; round < 40000; ++round) {
        int taxa = 3 + static_cast<int>(rng() % 8);
        tree_t t = random_tree(rng, taxa);
        int nodes = static_cast<int>(t.size());
        // one to three entries of the used nodes changed at random, often to
        // another node in range (which makes rings)
        int changes = 1 + static_cast<int>(rng() % 3);
        int r = t[static_cast<size_t>(taxa)];
        for (int k = 0; k < changes; ++k) {
            size_t at = rng() % static_cast<size_t>(r);
            if (rng() % 4 == 0) t[at] = static_cast<short>(static_cast<int>(rng() % static_cast<unsigned>(nodes + 3)) - 1);
            else if (at != static_cast<size_t>(taxa)) t[at] = static_cast<short>(taxa + static_cast<int>(rng() % static_cast<unsigned>(r - taxa)));
        }
        tree_fault f = check_tree_array(t.data(), taxa, nodes);
        if (f.kind == tree_fault::none) {
            ++accepted;
            ASSERT_TRUE(walks_as_tree(t, taxa)) << "round " << round;
        } else {
            ++refused[f.kind];
            EXPECT_FALSE(walks_as_tree(t, taxa)) << "round " << round;
        }
    }
    EXPECT_GT(accepted, 100);
    for (int kind = tree_fault::root_entry; kind <= tree_fault::detached; ++kind) EXPECT_GT(refused[kind], 10) << kind;
}

TEST(TreeCheck, FaultsNameTheNodeAndRange)
{
    struct row {
        tree_t anc;
        int taxa;
        tree_fault::kind_t kind;
        int node, low, high, count;
    };
    const row rows[] = {
        // the root entry of a four-taxon array (7 slots) may be 5 to 7
        {{4, 4, 5, 5, 8, 4, 5}, 4, tree_fault::root_entry, 0, 5, 6, 0},
        {{4, 5, 6, 6, 7, 4, 5}, 4, tree_fault::none, 0, 0, 0, 0},
        {{0, 5, 5, 4, 6, 4, 0}, 4, tree_fault::none, 0, 0, 0, 0},
        {{4, 5, 1, 6, 7, 4, 5}, 4, tree_fault::terminal, 2, 4, 6, 0},
        {{4, 5, 6, 6, 7, 3, 5}, 4, tree_fault::internal, 5, 4, 6, 0},
        {{5, 6, 7, 8, 8, 9, 5, 8, 7}, 5, tree_fault::descendants, 6, 5, 8, 1},
        // nodes 7 and 8 hang from each other, each with two descendants
        {{5, 6, 7, 8, 6, 9, 5, 8, 7}, 5, tree_fault::detached, 2, 5, 8, 0},
        // a node that is its own ancestor, with one descendant or two
        {{5, 5, 6, 7, 7, 8, 5, 7, 0}, 5, tree_fault::descendants, 6, 5, 7, 1},
        {{5, 5, 6, 6, 7, 8, 5, 7, 0}, 5, tree_fault::detached, 4, 5, 7, 0},
    };
    for (const row& r : rows) {
        tree_fault f = check_tree_array(r.anc.data(), r.taxa, static_cast<int>(r.anc.size()));
        EXPECT_EQ(f.kind, r.kind);
        if (f.kind != r.kind || r.kind == tree_fault::none) continue;
        EXPECT_EQ(f.node, r.node);
        EXPECT_EQ(f.low, r.low);
        EXPECT_EQ(f.high, r.high);
        if (r.kind == tree_fault::descendants) {
            EXPECT_EQ(f.count, r.count);
        }
    }
}
