// Auto-weighted optimization has not been built: nothing can switch it on, and
// the entry points refuse to run. They reach the optimization core through its
// hooks (optim/weights.h).
#include "criteria/selfwt.h"
#include "criteria/lik.h"
#include "optim/weights.h"
#include "shell/errors.h"

double selfoptimize(const short*, int) { errmsg("Auto-weighted optimization is not available in this version"); }

double unichar_uniselfo(const short*, int)
{
    errmsg("Auto-weighted optimization is not available in this version");
}

void set_slmem(int) {}

// Self-weighted swapping is not built yet, so it has no reroot limit to report.
void sl_report_tbr_params() {}

void criteria_startup()
{
    autowt_length = selfoptimize;
    autowt_char_length = unichar_uniselfo;
    autowt_memory = set_slmem;
    autowt_report_tbr = sl_report_tbr_params;
    likelihood_expressions();
}
