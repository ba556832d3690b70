// Searches on landmark characters and self-weighting are not available:
// packing data with active landmark characters refuses the search (so no
// search tree needs their score), and nothing switches self-weighting on
// (doautowt stays 0), so the rest return neutral values.
#include "search/pack/handovers.h"
#include "optim/blength.h"
#include "shell/errors.h"

double landmark_score_of(short*) { return 0; }
void sch_landpack() { errmsg("Tree searches with landmark characters are not available in this version"); }
void (*parallel_inc_values)(double score) = [](double) {};
void (*parallel_inc_numrearrangs)() = [] {};
void set_inc_values(double score) { parallel_inc_values(score); }
void set_inc_numrearrangs() { parallel_inc_numrearrangs(); }
void autosave_for_slaves(void*) {}

void quick_auto_suboptimal()
{
    suboptimal = auto_suboptimal_value();
    relative_suboptimal = 1.0;
}
