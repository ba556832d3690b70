// Resampling and support; these do nothing until resampling exists.
#include "consensus/resample.h"
#include "shell/errors.h"
#include "shell/hooks.h"

void set_support_precision(int) {}
void end_of_jak() {}

void consensus_startup()
{
    set_bremer_precision = set_support_precision;
    add_hook(on_error, end_of_jak);
    set_bremer_precision(0);
}
