// Branch swapping under self-weighting.
#include "criteria/slswap.h"
#include "criteria/selfwt.h"
#include "criteria/slopt.h"
#include "shell/errors.h"

void sl_swap_memory() {}

double sl_tbr_spr_swapper(short*, int, int, int)
{
    errmsg("Tree searches under auto-weighted optimization are not available in this version");
}

void sl_pert_swapper(short*, int, int, int)
{
    errmsg("Tree searches under auto-weighted optimization are not available in this version");
}

void sl_report_tbr_params() {}
