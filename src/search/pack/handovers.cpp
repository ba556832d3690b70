// Landmark characters reach the search through the hooks their subsystem
// installs; without it (unit tests of the search alone) a search with
// landmark data is refused. Nothing switches self-weighting on (doautowt
// stays 0), so the rest return neutral values.
#include "search/pack/handovers.h"
#include "optim/blength.h"
#include "shell/errors.h"
#include "shell/loop.h"

landmark_search_hooks land_search;

double landmark_score_of(short* tree) { return land_search.score ? land_search.score(tree) : 0; }
void pack_landmarks_for_search()
{
    if (!land_search.pack) errmsg("Tree searches with landmark characters are not available in this version");
    land_search.pack();
}
void (*parallel_inc_values)(double score) = [](double) {};
void (*parallel_inc_numrearrangs)() = [] {};
void set_inc_values(double score) { parallel_inc_values(score); }
void set_inc_numrearrangs() { parallel_inc_numrearrangs(); }
void (*parallel_autosave)(void* file) = [](void*) {};
void autosave_for_slaves(void* file) { parallel_autosave(file); }

void quick_auto_suboptimal()
{
    double value = auto_suboptimal_value();
    refuse_words_left();
    suboptimal = value;
    relative_suboptimal = 1.0;
}
