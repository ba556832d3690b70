// C scripts as the shell sees them: running state and clean-up after errors.
#pragma once

// --- C-script state ----------------------------------------------------------------------
inline int running_pico = 0;              // a C script runs
inline int doing_pico_progress = 0;       // inside a script's progress callback
inline int save_tablevals_to_picoc = 0;   // printed tables go to a script array
inline void* ParseStateWas = nullptr;     // the interpreter's state when it sent commands

void pipes_to_zero();
void cscript_error_cleanup();
