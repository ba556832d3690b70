// Branch swapping has not been built; these entry points do nothing.
#include "search/swap/swappers.h"

void sprswap(short*, int, int) {}
void tbrswap(short*, int, int) {}
void binmksis(const short*) {}
int binoptlist(const short*, short*) { return 0; }
void set_suboptimal_limit(double) {}
