// Search bracket services; until searches exist there is nothing to undo.
#include "search/pack/search_state.h"

void end_of_search() {}
void real_wt_reset() {}
void autosave_the_results() {}
void reaffirm_packed_trees() {}
