// Stand-ins for the services of the data model and the weighting settings
// declared in pending_deps.h, until those subsystems land.
#include "search/pending_deps.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"

void check_validity_of_weighting_func() {}
void warn_about_all_wts_constant() {}
void find_number_of_active_sets() { xdozolf_numpacksets = 0; }
void multik_check_set_coherence() {}
void calculate_all_kas() {}
void multik_fitalloc(double**, int, double**) {}
void multiset_fitalloc() {}
void set_all_wtsets_to_zero()
{
    for (int s = 0; s < xdozolf_numpacksets; ++s) xdozolf_setlist[s].set_homoplasy = xdozolf_setlist[s].base_homoplasy;
}
int current_collapsing_rule() { return 3; }
void quick_auto_suboptimal() {}
