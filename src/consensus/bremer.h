// Bremer supports of the groups of a tree: absolute, relative and combined,
// from the trees in memory or estimated by TBR swapping; the command
// "bsupport", the list that scripts read ("bremlist") and the entry that the
// comparison of data sets uses.
#pragma once
#include "consensus/consensus_state.h"

// An unset support: no tree or rearrangement lacking the group was seen.
constexpr double BREMER_UNSET = 4294967295.0;

void set_support_precision(int decimals);
void bsupportcom();
// Reads the options of "bsupport" and computes the same supports without
// printing; *values gets one double per node slot (terminals and root 0, an
// unset support as the largest difference or 100), and the result is one
// past the highest node of the result tree.
int macro_bremlist(double** values, int list_start);
// Combined supports of the groups of reference by one TBR pass from the
// trees flagged (above 0) in trees, with the taxa flagged in excluded left out.
void external_bremer_swapper(double* result, double* work, const signed char* trees, const signed char* excluded,
                             short* reference);

// --- the pieces of the calculation -----------------------------------------------------------
// The support of every internal node of reference (kind 0 absolute, 1
// relative, 2 combined; relative and combined as percentages) by TBR
// swapping of the trees flagged; BREMER_UNSET where no move loses the group.
// Only the trees flagged are checked for the swapping: one that a search
// would discard refuses it (see used_trees).
void bremer_with_branch_swapping(double* values, double* best, short* reference, int add_own,
                                 const signed char* trees, const signed char* excluded, int kind);
// Lowers best(g) for every group g of reference: by the value of the node
// of tree that holds g, or by the tree's own difference when it lacks g.
void compare_and_store_swap_bremers(const short* tree, const double* tree_values, double* best,
                                    const short* reference, double own);
// The tree without the excluded taxa, its kept nodes renumbered from nt + 1
// in the order met walking up from the taxa (highest first), with the values.
void prune_excluded_taxa(const short* tree, short* pruned, const signed char* excluded, double* values);
// Removes the internal nodes whose flag is set (the root stays), renumbering
// as prune_excluded_taxa does, or canonically when canonical is set.
void bremer_shrinknodz(short* tree, const short* collapse, double* values, int canonical);

// Per-character scores of a tree (optimization memory ready): its score.
double bremer_char_scores(const short* tree, double* scores);
// The weighted sum of (a - b) over the characters where a scores more.
double bremer_excess(const double* a, const double* b);
