// Collapsing rules; until character optimization provides them only "none"
// and rule 1 (which keeps every branch for now) exist.
#include "optim/collapse.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/output.h"
#include "shell/util.h"

void nocollapse(short* tree, short* marks, const signed char*)
{
    for (int n = nt; n < tree[nt]; ++n) marks[n] = 1;
}

int current_collapsing_rule() { return mark_supported == nocollapse ? 0 : 3; }

void reset_collapsers(int n) { mark_supported = n == 0 ? nocollapse : rule_1; }

void report_collapse_rule()
{
    if (mark_supported == nocollapse) {
        tojoin("(not collapsing)");
        return;
    }
    tojoin("(when min. branch length = 0");
    tojoin(doing_a_search ? " - trees may become longer!)" : ")");
}
