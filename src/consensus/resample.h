// Resampling and support values: state read by the shell.
#pragma once
#include "consensus/consensus_state.h"

void consensus_startup();
void set_support_precision(int n);
void end_of_jak();

