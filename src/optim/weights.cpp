// Collapsing rules; they arrive with character optimization. Until then rule 1
// keeps every branch.
#include "optim/weights.h"
#include "data/data.h"

void rule_1(short* tree, short* marks, const signed char*)
{
    for (int n = nt; n < tree[nt]; ++n) marks[n] = 1;
}

void optimize() {}
