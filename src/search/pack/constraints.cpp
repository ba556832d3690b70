// Topological constraints during searches.
#include "search/pack/constraints.h"

void pack_constraints() { cncpos = cncneg = use_matconstraints = use_treeconstraints = use_constraints = 0; }
