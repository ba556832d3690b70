// Move acceptance: what a swapper does with the acceptable destinations of a
// clipped subtree, storing the resulting trees without duplicates.
#pragma once

struct good_dest_rec;

int check_good_moves_multiple_trees(good_dest_rec* end, good_dest_rec* best, int clip, int rooting, int sister);
int check_good_moves_for_collapsing(good_dest_rec* end, good_dest_rec* best, int clip, int rooting, int sister);
int check_good_moves_for_bremer(good_dest_rec* end, good_dest_rec* best, int clip, int rooting, int sister);
int replace_in_mem_tree(good_dest_rec* record, int clip, int rooting);
// A new best score: the trees from first on worse than it (beyond the
// suboptimal value) go. Without a suboptimal value every one goes, for the
// caller to store the tree of the new best after them.
void reorganize_treechklist(int first, double best);
// The same, but trees stored at the new best score stay: for a caller that
// stores its tree before the worse ones go.
void drop_trees_over_best(int first, double best);
// The tree of memory being swapped leaves the buffer; now_being_swapped then
// names the tree before it (-1 for none), so that the driver, going on with
// the tree after it, takes the one that moved into its slot.
void drop_swapped_tree();
void reset_move_checker();
// The move checker of a swap-based collapsing (or support, or floating-taxa)
// swap of a tree of that score, with the excluded nodes marked.
void set_swap_collapse_checker(double score);
