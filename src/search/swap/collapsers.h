// Search collapsers: which internal branches of a search tree the collapsing
// rule in force keeps, read from the state sets of the search passes.
#pragma once
#include "optim/optim_state.h"
#include "search/swap/swap_state.h"
#include "search/swap/swappers.h"
#include "search/pack/treeconv.h"

void schcollapser_rule_1(short* tree, short* support);
void schcollapser_rule_ambig(short* tree, short* support);
void schcollapser_rule_3(short* tree, short* support);
void constcollapser(short* tree, short* support);
void set_collapse_level();
// Readies a swap-based collapsing or support: the counters, the collapser,
// the checks of the trees in memory (every tree, or only the trees used, the
// others left as they were) and the packing of the data.
void prepare_swap_collapse();
void prepare_swap_collapse(const used_trees& used);
void set_exlist_for_htus();
void qcollapsecom();

// Collapsing and supports by branch swapping on the search memory: the tree
// packed, the swap put in its collapsing mode (1 collapse, 2 supports) with a
// row of supports and the excluded taxa in search numbering, and the bound
// for keeping trees set from the tree's score.
void swap_collapse_prepare(short* tree, int mode, short*& supp, signed char*& exl, const signed char* excl);
void swap_collapse_limit(short* tree);
// Clears the swap-collapsing mode whichever way the swap ends.
struct swap_collapse_off {
    ~swap_collapse_off() { swapcollapse = 0; }
};
// Marks the branches of tree that the swapper cannot collapse (rules 5 and 6).
void effect_swap_collapsing(swapper_fn swapper, short* tree, short* marks, const signed char* excl);
