// C scripts: the start-up routine, which adds their part to the error clean-up.
#pragma once
#include "cscript/cscript_state.h"

void cscript_startup();
void pipes_to_zero();
void cscript_error_cleanup();
