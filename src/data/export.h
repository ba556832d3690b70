// "export": the data set and trees written as NEXUS, FASTA, plain Newick or
// TPS, for other programs (and the readers of this one) to read back.
#pragma once
#include <cstdio>

// --- export state ---------------------------------------------------------------------------
inline FILE* nexusfile = nullptr;         // the file being written; closed before the command ends
inline char nex_tag_char = ' ';           // between a node and its tag: ' ', or ':' with option '>'; each export

void exportcom();
