// Branch swapping has not been built; these entry points do nothing.
#include "search/swap/swappers.h"

double sprswap(short*, int, int) { return 0; }
double tbrswap(short*, int, int) { return 0; }
void binmksis(const short*) {}
int binoptlist(const short*, short*) { return 0; }
void set_suboptimal_limit(double) {}
