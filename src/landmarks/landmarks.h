// Landmark data and their worker threads as the shell sees them.
#pragma once

// --- landmark state ---------------------------------------------------------------------
inline int base_landrandseed = 1;         // seed base of the worker threads; follows "rseed"

void clear_landmark_input();
void kill_all_threads();

// --- landmark optimization as optimization sees it ---------------------------------------
inline int* goestoland = nullptr;         // per character its configuration, -1 for others

double optlandconfig(const short* tree, int c);
void landpack();
int is_land_branch_sup(int node, int anc);
inline int avoid_all_wt_factors = 0;      // landmark points scored with weight 1
