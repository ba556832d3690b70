// Relative fit difference of a move and the per-character clip differences it
// is computed from, one pair of functions per weighting.
#pragma once

// --- clip state of the relative fit differences ----------------------------------------------
inline double onclip_total = 0;           // what the last clip removed (steps x weights, or fits)
inline double onclip_asym_total = 0;      // the part of it from asymmetric step matrices
inline double rfd_root_better = 0;        // B of the rerooting cached for rfd_root_node
inline double rfd_root_worse = 0;         // W of it

void fill_onclip_diff_standard(int clip, int sister);
void fill_onclip_diff_zolf(int clip, int sister);
void fill_onclip_diff_xxxzolfxxx(int clip, int sister);
double relative_fit_difference_standard(int rooting, int dest);
double relative_fit_difference_zolf(int rooting, int dest);
double relative_fit_difference_xxxzolfxxx(int rooting, int dest);
void store_pre_clip_fits();
