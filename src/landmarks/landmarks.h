// Landmark data and their worker threads as the shell sees them.
#pragma once

// --- landmark state ---------------------------------------------------------------------
inline int base_landrandseed = 1;         // seed base of the worker threads; follows "rseed"

void clear_landmark_input();
void kill_all_threads();
