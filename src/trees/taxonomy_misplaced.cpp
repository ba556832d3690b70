// "taxonomy !": where the misplaced taxa of each category lie on one tree.
#include "data/data.h"
#include "shell/errors.h"
#include "trees/taxonomy.h"

void describe_taxonomy() { errmsg("not yet"); }
