// Taxonomy; until it is built it only refuses.
#include "trees/taxonomy.h"
#include "shell/errors.h"

void reset_taxon_taxonomy()
{
    nodaterror("changing the taxonomy");
    errmsg("Taxonomy is not available in this version");
}

void set_taxonomy(int) {}
