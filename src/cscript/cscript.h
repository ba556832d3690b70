// C scripts as the shell sees them: running state and clean-up after errors.
#pragma once
#include "cscript/cscript_state.h"

void pipes_to_zero();
void cscript_error_cleanup();
