// Plain oracles for the consensus and comparison tests: the groups of a tree
// as sorted lists of included taxa, a collapsing rule that drops some of
// them, and random trees in canonical numbering.
#pragma once
#include "trees/tree_fixture.h"
#include <set>
#include <vector>

using tree_t = std::vector<short>;
using group_t = std::vector<int>;

// A collapsing rule for the tests: drops the nodes whose lowest taxon and
// size make a multiple of 3, so that trees lose some groups.
void rule_by_taxa(short* tree, short* marks, const signed char* excl);

// Groups of the kept nodes of a tree, as sorted lists of included taxa; the
// root's group counts too (it is a group when some included taxon is missing).
std::set<group_t> groups_of(const tree_t& t, const std::vector<signed char>& excl, bool collapse);

// Groups that can become nodes: more than one taxon and not all included taxa.
std::set<group_t> informative(const std::set<group_t>& groups, int included);

// Two groups conflict: they share a taxon and each has one the other lacks.
bool incompatible(const group_t& a, const group_t& b);

// The included taxa below every internal node of a result other than the root.
std::vector<std::pair<group_t, int>> nodes_of(const tree_t& t);

struct ConsensusTest : TreeTest {
    std::mt19937 rng{12345};
    tree_t canonical_random(double poly, double some);
};
