// Maps over several trees ("map [") arrive with the synapomorphy reports;
// until then they are refused.
#include "optim/map.h"
#include "shell/errors.h"

void multoptlist() { errmsg("Maps of state super-sets over several trees are not available in this version"); }
void multmapcom() { errmsg("Maps of state super-sets over several trees are not available in this version"); }
