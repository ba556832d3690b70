// Resampling and support values: state read by the shell.
#pragma once
#include "consensus/consensus_state.h"

void set_bremer_precision(int n);
void end_of_jak();

