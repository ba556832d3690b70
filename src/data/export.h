// "export": the data set and trees written as NEXUS, FASTA, plain Newick or
// TPS, for other programs (and the readers of this one) to read back.
#pragma once
#include <cstdio>
#include <string>

// --- export state ---------------------------------------------------------------------------
inline FILE* nexusfile = nullptr;         // the file being written; closed before the command ends
inline char nex_tag_char = ' ';           // between a node and its tag: ' ', or ':' with option '>'; each export
inline bool nexus_names_as_rows = false;  // the trees being written name taxa as the DATA block before them

// A taxon name as the DATA block writes it: cut, with '(', ')', '-', '[' and ']' as '_'.
std::string nexus_row_name(const char* name);

void exportcom();
