// Search bracket services; until searches exist there is nothing to undo.
#include "search/pack/search_state.h"

void end_of_search() {}
void real_wt_reset() {}
void autosave_the_results() {}

// Search packing has not been built: no tree is ever in search numbering.
void pack_one_tree(short*) {}
void unpack_one_tree(short*, short*) {}
void unpack_one_tree_for_swap_bremer(short*, const double*, double*) {}
double schoptimize(short*, int) { return 0; }
