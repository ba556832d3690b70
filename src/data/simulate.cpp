// Simulated data are not built yet: the forms are refused with a clear message.
#include "data/simulate.h"
#include "shell/errors.h"

void simulate_data(int) { errmsg("Simulated data are not available in this version"); }
