// Preparation of the data before a search command (nothing to prepare yet) and
// the seed step of multiple randomizations.
#include "search/swap/precheck.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>

void precheck(void (*)(), int) {}
void init_clustersize() {}

void get_slopy_seeds()
{
    gtnb();
    if (isdigit(peep())) seed_step = static_cast<unsigned>(gtnu());
    if (seed_step) myp("In multiple randomizations, seed increases %u per replication\n", seed_step);
    else spewem("Checking random seed for each randomization");
}
