// "export": the data set and trees written as NEXUS, FASTA, plain Newick or
// TPS, for other programs (and the readers of this one) to read back.
#pragma once
#include "data/data_state.h"
#include <cstdio>
#include <string>

// A taxon name as the DATA block writes it: cut, with '(', ')', '-', '[' and ']' as '_'.
std::string nexus_row_name(const char* name);

void exportcom();
