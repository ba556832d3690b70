// Landmark characters and self-weighting are not available: no data set can
// hold active landmark characters (actlandnc stays 0) and nothing switches
// self-weighting on (doautowt stays 0), so these return neutral values.
#include "search/pack/handovers.h"
#include "optim/blength.h"

double landmark_score_of(short*) { return 0; }
void sch_landpack() {}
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
