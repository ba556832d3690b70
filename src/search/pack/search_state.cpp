// Search bracket services; until searches exist there is nothing to undo.
#include "search/pack/search_state.h"
#include "shell/tokens.h"

void end_of_search() {}
void autosave_the_results() {}

// A time as seconds or as hh:mm:ss (or fewer fields); -1 when none is given.
int get_time_string()
{
    int total = gtnu();
    if (total < 0) return -1;
    while (gotc(':')) {
        int part = gtnu();
        if (part < 0) break;
        total = total * 60 + part;
    }
    return total;
}
