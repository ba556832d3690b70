// "export": the data set and trees written as NEXUS, FASTA, plain Newick or
// TPS, for other programs (and the readers of this one) to read back.
#pragma once
#include "data/data_state.h"
#include <cstdio>

void exportcom();
