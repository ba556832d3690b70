// Branch swapping: the TBR and SPR swappers.
#include "search/swap/swappers.h"

double sprswap(short*, int, int) { return 0; }
double tbrswap(short*, int, int) { return 0; }
