// A small data set built directly in memory for the search tests, plain
// reference optimizations to hold the packed evaluation to, and random trees.
#pragma once
#include "support.h"
#include <cstdint>
#include <string>
#include <vector>

// Settings of one test character.
struct test_char {
    bool additive = false;
    int weight = 1;
    bool cont = false;
    bool active = true;
    bool asym = false;
    bool ancfixed = false;
    bool cstree = false;
    int extra = 0;
    std::vector<std::vector<int>> costs;  // a step matrix (row = from-state); empty for none
};

constexpr uint32_t TMISS = 0xffffffffu;   // a missing cell in the test matrices

struct SearchTest : ShellTest {
    void SetUp() override;
    // cells[t][c]: state sets (bit s = state s), TMISS missing; continuous cells
    // are intervals (low | high << 16) in thousandths.
    void build(const std::vector<std::vector<uint32_t>>& cells, const std::vector<test_char>& chars);
    // The matrix from rows of symbols: 0-9 a-v states, ? missing, [..] polymorphism.
    void build_text(const std::vector<std::string>& rows, const std::vector<test_char>& chars = {});
    // A random matrix (see random_matrix) built and packed for searching, under
    // implied weighting (concavity k) when iw; without step matrices when exact
    // (by default: under implied weighting).
    void pack(unsigned seed, int taxa, int chars, bool weights, bool kinds, bool iw = false, int exact = -1, double k = 4);
    std::vector<std::vector<uint32_t>> data;
    std::vector<test_char> settings;
};

// A random binary tree of the active taxa in data numbering (outgroup 0 beside the rest).
std::vector<short> random_tree(unsigned seed, const std::vector<int>& taxa);
std::vector<short> random_tree(unsigned seed);
// A tree from a parenthetical text of taxon numbers (data numbering), e.g. "(0,(1,(2,3)))".
std::vector<short> text_tree(const char* text);
// Reference length of a tree in data numbering, character by character.
double reference_length(const std::vector<short>& tree);
// Steps of one character on the tree (continuous: thousandths).
long reference_char_steps(const std::vector<short>& tree, int c);
// The tree in search numbering (through the packing's maps).
std::vector<short> to_search(const std::vector<short>& tree);
// A random matrix of every kind of character (with exact, no step matrices:
// their minima are only approximated by the data subsystem).
void random_matrix(unsigned seed, int taxa, int chars, std::vector<std::vector<uint32_t>>& cells,
                   std::vector<test_char>& specs, bool weights, bool kinds, bool exact = false);
