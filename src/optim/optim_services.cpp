// Optimization services used by the data subsystem; inert until character
// optimization is built.
#include "optim/optim_services.h"

void set_chardownup() {}
void ban_userdef_weighting_func() {}
double find_a_min(int, int) { return 0; }
void optmem() {}
void downpass() {}
