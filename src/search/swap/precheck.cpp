// Preparation of the data before a search command; nothing to prepare yet.
#include "search/swap/precheck.h"

void precheck(void (*)(), int) {}
void init_clustersize() {}
