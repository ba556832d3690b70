// The Newick tree reader; until it is built, "procedure [" refuses the file.
#include "data/newick.h"
#include "shell/errors.h"

void read_newick_trees() { errmsg("Newick tree reading is not available in this version"); }
