// A data set of n taxa made directly in the arena (names T0, T1, ... unless
// given), with the per-node arrays the tree store uses and a tree buffer of
// 100 slots; random trees for property tests.
#pragma once
#include "support.h"
#include <random>
#include <string>
#include <vector>

struct TreeTest : ShellTest {
    void make_data(int taxa, const std::vector<std::string>& names = {});
    // A random rooted tree (polytomies when poly > 0) with internal nodes numbered
    // at random, not canonical; absent taxa when some < 1.0.
    std::vector<short> random_tree(std::mt19937& rng, double poly, double some = 1.0);
    // Runs command text through the loop; returns what it printed.
    std::string run(const std::string& text);
    std::vector<short> tree_of(int index);
};
