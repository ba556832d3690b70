// C scripts: the start-up routine, which adds their part to the error clean-up.
#pragma once
#include "shell/shell_state.h"

inline int doing_pico_progress = 0;       // inside a script's progress callback

void cscript_startup();
void pipes_to_zero();
void cscript_error_cleanup();
