// Edit-distance matching of mistyped names; until it is built nothing matches.
#include "data/typo.h"

int needwunsch_typo(const char*, const char*, const char*) { return 0; }
void alloc_needwunsch_mem(int, int) {}
