// Search bracket services; until searches exist there is nothing to undo.
#include "search/pack/search_state.h"

void end_of_search() {}
void autosave_the_results() {}
