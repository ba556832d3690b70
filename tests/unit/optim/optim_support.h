// Small data sets and trees built straight in memory for the optimization
// tests, and a plain Sankoff reference (every state of every node tried) to
// hold the fast passes to.
#pragma once
#include "data/data.h"
#include "trees/treemodel.h"
#include "support.h"
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Character kinds of the generated matrices.
enum class ck { nonadd, additive, sankoff, cstree, cont };

struct OptimTest : ShellTest {
    void SetUp() override;
};

// A data set of ntax taxa and nchar characters with cells of cdim bytes; all
// characters active, weight 1, non-additive, every cell missing.
void make_data(int ntax, int nchar, int cdim);
void set_cell(int t, int c, uint32_t v);
uint32_t get_cell(int node, int c);
void set_cont(int t, int c, int lo, int hi);      // values in thousandths
void set_kind(int c, ck kind);
// States present, number of states and the fewer-states flag from the cells;
// minimum steps as for characters without polymorphism (states - 1, or
// hi - lo for additive characters and state trees) and a maximum above it.
void finish_chars();
// Parses a Newick-like text of taxon numbers, "((0 1)(2 3))", into a tree.
std::vector<short> parse_tree(const char* text);
// A random tree on all taxa; with polytomy_odds > 0 some nodes get three or
// more descendants.
std::vector<short> random_tree(std::mt19937& rng, double polytomy_odds);
// Fills the matrix with random cells for the kinds given.
void random_matrix(std::mt19937& rng, const std::vector<ck>& kinds, double missing, double poly);

// Cost of a change of discrete character c from one state to another (its
// step matrix, the distance between states when additive, else 1).
long long reference_cost(int c, int from, int to);
// Reference length of character c (weighted cost, continuous in thousandths).
long long reference_length(const std::vector<short>& tree, int c);
