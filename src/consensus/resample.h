// Resampling and support values: state read by the shell.
#pragma once

// --- resampling state read by the searches ---------------------------------------------------
inline int allow_all_commands = 0;        // option "allow" of resampling: repetitions may search as usual

void set_bremer_precision(int n);
void end_of_jak();
void notinjak();
