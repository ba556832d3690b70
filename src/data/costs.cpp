// Cost services used while the data are read, described and saved. With only
// the costs a matrix is read with (every change costs 1), there is nothing to
// repair or complete, the minimum of a step-matrix character is one step per
// state beyond the first, and there are no defined costs to write.
#include "data/costs.h"
#include "shell/util.h"

void chk_3gl_ineq() {}

uint32_t fillsanstates(int taxon, int c) { return cellof(taxon, c); }

int minsank(uint32_t single, uint32_t poly, charcode_rec*)
{
    int states = fmems(single | poly);
    return states > 1 ? states - 1 : 0;
}

void mincstree(int) {}

void set_user_maxstate(charcode_rec*) {}

void save_all_costs(int, const uint16_t*) {}

// Character-state trees are recognised once their module is built; until then
// every step-matrix character is optimized as a general Sankoff character.
int isacstree(charcode_rec*) { return 0; }
