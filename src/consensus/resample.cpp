// Resampling and support; these do nothing until resampling exists.
#include "consensus/resample.h"

void set_bremer_precision(int) {}
void end_of_jak() {}
