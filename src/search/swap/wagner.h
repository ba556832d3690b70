// Wagner trees by stepwise addition: the three-taxon start, the plain builder
// with random or given addition orders, and the step tally after a join.
#pragma once
#include "search/swap/swap_state.h"
#include <cstdint>

// A Wagner tree from the addition sequence of seed. A taxon that no branch
// takes without breaking a constraint group joins where its search began, so
// under constraint groups the finished tree is checked and, when it breaks
// one, built again from the following random sequences; wagner_tree returns
// false when none of them gave a tree that obeys (the last one left in tree),
// wagner stops the command then.
bool wagner_tree(short* tree, int seed);
void wagner(short* tree, int seed);
// Adds every taxon absent from a partial search tree (entry 0) where it adds
// least, in random order; the taxa present keep their places.
void complete_wagner(short* tree);
void netnit(int a, int b, int c);
void tally_char_steps_between(int node, int target);
void join_at(short* tree, int t, int v);
void wagner_with_sas(short* tree, int seed);
void wagner_with_clusters(short* tree, int seed);

// Addition sequences (addseq.cpp): the informative sequence, the best starting
// quartet, and the builders with selected sequences and with node clusters.
void get_informative_sequence();
void get_best_quartet();
void all_miss_to_zero();
void all_zero_to_miss();
void fill_cluster_wagner();
int count_big_clusters();

// Steps of the builders, shared by wagner.cpp and addseq.cpp.
bool price_branch(int t, int x);          // cost of t on the branch above x, within the bound
// The same for the cells `set` of node (its unpacked sets read by the checker) on the branch above x.
bool price_set_on_branch(int node, const uint32_t* set, int x);
bool price_pair(int t, int a, int b);     // cost of t on the union of two branches
void note_negative_fields(int t);         // negative-constraint bookkeeping of an added taxon
void constraints_after_join(int t, int v);
// Sizes of the Wagner tree and of the groups of the tree constraint after
// taxon t joined above v (with v -1, of the groups only).
void tree_constraints_after_join(int t, int v);
int wagner_start_node(int t);             // the branch tried first
int list_wagner_branches(int s);          // waglist: s and the internal nodes below it (0: only s)
void grow_insertion_order(int n, int& used_positions, int rnd);

// How an item joins the tree: a taxon of a Wagner tree, a taxon completing a
// partial tree, or the root of a detached clade, which goes back on the free
// node its entry holds.
enum place_how { PLACE_TAXON, PLACE_COMPLETING, PLACE_CLADE };
struct insertion_order {
    bool randomized = false;  // branches in the random order of xrandseq
    int used_positions = 1;   // positions xrandseq holds
    bool whole = false;       // xrandseq already holds every position (re-inserted clades)
};
// Joins item t (at position i of the addition) where it adds least.
void place_item(short* tree, int t, int i, int how, insertion_order& order);
// Installs the implied-weighting insertion checker when implied weighting is on.
void install_fit_checker();
