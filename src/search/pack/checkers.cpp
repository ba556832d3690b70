// Bounded insertion-cost checkers and their installation.
#include "search/pack/checkers.h"
#include "search/pack/schdata.h"

void set_score_checkers() {}
