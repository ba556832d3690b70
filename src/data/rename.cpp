// Taxon renaming; until it is built it only refuses.
#include "data/rename.h"
#include "shell/errors.h"
#include "shell/tokens.h"

void rename_taxa()
{
    gtnb();
    nodaterror("renaming taxa");
    errmsg("Taxon renaming is not available in this version");
}
