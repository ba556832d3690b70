// Resampling and support values: state read by the shell.
#pragma once

void set_bremer_precision(int n);
void end_of_jak();
void notinjak();
