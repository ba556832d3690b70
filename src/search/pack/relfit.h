// Relative fit difference of a move and the per-character clip differences it
// is computed from, one pair of functions per weighting.
#pragma once
#include "search/pack/pack_state.h"

void fill_onclip_diff_standard(int clip, int sister);
void fill_onclip_diff_zolf(int clip, int sister);
void fill_onclip_diff_xxxzolfxxx(int clip, int sister);
double relative_fit_difference_standard(int rooting, int dest);
double relative_fit_difference_zolf(int rooting, int dest);
double relative_fit_difference_xxxzolfxxx(int rooting, int dest);
void store_pre_clip_fits();
