// Newick tree files; reading and writing them needs the tree store.
#include "data/newick.h"
#include "shell/errors.h"

void read_newick_trees() { errmsg("Newick tree reading is not available in this version"); }
void savetreenexus(int) {}
void savetagtonexus(int) {}
void save_pure_newick(int) {}
