// Resampling and support values: state read by the shell.
#pragma once

void consensus_startup();
void set_support_precision(int n);
void end_of_jak();

// --- combined Bremer supports (read by swap-based supports) ------------------------------
inline int ignorelong = 0;                // 2 = combined supports
inline double bremer_combine_prob = 0.36;
inline double bremer_combine_ultrafactor = 1.0;
inline int use_alt_combrem = 0;           // which combination formula
