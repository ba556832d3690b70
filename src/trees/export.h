// "export": the data set and trees written as NEXUS, FASTA, plain Newick or
// TPS, for other programs (and the readers of this one) to read back.
#pragma once
#include "data/data_state.h"
#include <cstdio>
#include <string>

// A taxon name as the DATA block writes it: cut, with '(', ')', '-', '[' and ']' as '_'.
std::string nexus_row_name(const char* name);
// A text as one NEXUS word: as it is when it holds no blank and no punctuation
// of the format, else in single quotes, a quote in it doubled.
std::string nexus_word(const std::string& text);

void exportcom();
