// Shared by the strategy tests: small random Fitch matrices as xread text, a
// plain Fitch length of a tree, the shortest length over all trees by
// exhaustive search, and readers of the trees in memory and of the reported
// best score.
#pragma once
#include "support.h"
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct matrix_t {
    int taxa = 0;
    int chars = 0;
    std::vector<std::vector<uint32_t>> sets;  // per taxon, per character: state bits
};

// A matrix of 2-4 states per character with some missing entries (0xf).
matrix_t random_fitch_matrix(std::mt19937& rng, int taxa, int chars);
std::string xread_text(const matrix_t& m);

// The children of every node and the nodes with parents before children, of a
// tree given as parents (any rooting, nodes >= taxa internal, parent -1 at the
// root; absent nodes have parent -2).
struct tree_walk {
    std::vector<std::vector<int>> kids;
    std::vector<int> order;
    int root = -1;
    explicit tree_walk(const std::vector<int>& parent);
};

// Fitch length of a tree given as parents.
int fitch_length(const matrix_t& m, const std::vector<int>& parent);

using length_fn = std::function<int(const std::vector<int>&)>;

// The shortest length over all unrooted binary trees, by adding taxa one at a
// time on every edge and abandoning partial trees already too long (lengths
// never drop as taxa are added: Fitch, and Sankoff with costs that keep the
// triangle inequality).
struct exhaustive {
    int taxa;
    length_fn length;
    std::vector<int> parent;
    int best = INT_MAX;

    explicit exhaustive(const matrix_t& m);
    exhaustive(int n, length_fn f);
    void add(int k, int next_node);
    int run();
};

// Parents of a tree in memory (data numbering, root node nt).
std::vector<int> parents_of(const short* tree);
// The score of the last "Best score" line of a mult, -1 when none.
int reported_best(const std::string& out);
