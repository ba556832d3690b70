// Collapsing rules; they arrive with character optimization.
#include "optim/weights.h"

int rule_1(int) { return 1; }

void optimize() {}
