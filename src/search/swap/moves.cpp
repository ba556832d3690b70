// Move acceptance and duplicate detection.
#include "search/swap/moves.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"

int check_good_moves_multiple_trees(good_dest_rec*, good_dest_rec*, int, int, int) { return 0; }
int check_good_moves_for_collapsing(good_dest_rec*, good_dest_rec*, int, int, int) { return 0; }
int check_good_moves_for_bremer(good_dest_rec*, good_dest_rec*, int, int, int) { return 0; }
int replace_in_mem_tree(good_dest_rec*, int, int) { return 1; }
void reorganize_treechklist(int, double) {}
void reset_move_checker() { move_checker = check_good_moves_multiple_trees; }
