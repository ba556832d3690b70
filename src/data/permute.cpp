// Permuting states; no permutation exists until it is built.
#include "data/permute.h"

void deperm() {}
