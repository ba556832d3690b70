// Tree comparisons: groups of one tree absent from another, node
// correspondences, distortion and symmetric coefficients, Robinson-Foulds and
// group-to-group distances, rough recovery frequencies, and the single-group
// measures. Each measure is a plain function here, so that commands and the
// scripting language reach the same code; the commands are "tcomp" and "rfreqs".
// Trees are given by their number in the tree buffer unless the argument is a
// tree array; exclusion flags (one per taxon, above 0 left out) may be null.
#pragma once
#include "consensus/consensus_state.h"
#include <cstdint>

// The scripting language registers here where "simgroup" leaves the counts of
// its best match: taxa shared, added and missing (none until it exists).
inline void (*simgroup_counts_hook)(double shared, double added, double missing) = nullptr;

// --- groups and nodes ----------------------------------------------------------------------------
// Groups of tree A absent from tree B, each valued 2 (compatible with B) or 1
// (contradicting B) in values (per node of result).
void dogroupsin(int A, int B, short* result, signed char* excl, int32_t* values);
// The same tree without the values, on node lists.
void dogroupsin_low_budget(int A, int B, short* result, signed char* excl);
// For every node of B the node of A with the same taxa, or -1 (out: nodz
// entries); display 1 draws B with the correspondences.
void do_node_equivalences(const short* A, const short* B, short* out, signed char* excl, int display);
// Internal nodes of B (root included) whose group A lacks.
int in_one_not_other(const short* A, const short* B);

// --- distances between two trees --------------------------------------------------------------------
// Robinson-Foulds distance, rooted or unrooted (on the outgroup), optionally
// rescaled by the groups present; taxa in one tree only are left out with a warning.
double robinson_foulds_on_low_budget(int A, int B, const signed char* excl, int rooted, int rescaled);
// 1 - the mean rough recovery of each tree's groups in the other (0 for two trees without groups).
double symmetric_rfreqs(int A, int B, const signed char* excl);
// Distortion coefficient: the retention index of A's groups on B.
double distortion_coefficient(int A, int B, const signed char* excl);
// Symmetric coefficient of two trees.
double symmetric_coefficient(int A, int B, const signed char* excl);

// --- distances over two lists read from the input (forms of "tcomp" and the script expressions) ---
// display 1 prints a table row per tree of the first list and returns 0;
// display 0 returns the best value (coefficients: largest, 0 without pairs;
// distances: smallest, 1000 without pairs).
double do_multiple_tree_ris(int display, int symmetric);
double do_multiple_tree_RFs(int display, int rooted, int rescaled);
double do_group_distances(int display);

// --- rough recovery of groups --------------------------------------------------------------------------
// Adds to out[g] (per node of R) the similarity of each group g of R to its
// most similar group in each selected tree of the buffer.
void do_rough_frequencies(int R, const signed char* treesel, const signed char* excl, double* out);
// Node of T2 most similar to group N of T1 (0 when none is similar).
int most_similar_group(int T1, int N, int T2);
// The same for group N of a reference tree outside the buffer (the taxonomy,
// the constraint tree); N must be a node of it.
int most_similar_group_to(const short* reference, int N, int T2);
// Nodes of T2 into which group N of T1 splits, each holding at least the
// share limit of its taxa from the group; returns how many went into out.
int find_split_group(int T1, int N, int T2, short* out, double limit);
// Node of B with the same taxa as node N of A; N itself for a taxon; -1 when none.
int find_matching_group(int A, int N, int B);
// Percentage of the trees holding group N of tree T (a script's selections may
// restrict the trees and leave taxa out).
int single_group_freq(int T, int N, const signed char* treesel = nullptr, const signed char* excl = nullptr);
// 0 incompatible, 1 N1 includes N2, 2 N1 is included in N2, 3 equal, 4 disjoint.
int group_compatibility(int T1, int N1, int T2, int N2);
// Flip distance of the data to tree T: unit costs when j < 0, else j per
// 0-to-1 flip and k per 1-to-0 flip. Exact: weights that make it too large
// to count exactly are refused.
double get_flipd(int T, int j, int k);

void tcompcom();
void rfreqscom();
