// Weighting sets and derived concavities arrive with the commands that define
// them; until then no set is ever in force and the k values stay as given.
#include "optim/weights.h"

void find_number_of_active_sets() { xdozolf_numpacksets = 0; }
void calculate_all_kas() {}
