// Sorting the trees in memory ("sort") and the ordering routine it shares.
#pragma once

// order[0..count-1]: the indices by increasing value, equal values from the
// last index to the first.
void mysorter(const double* values, int* order, int count);
void sortcom();
