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
// With landmark characters, the rise and fall of the move of a destination
// record become those the relative fit difference adds (curlandup, curlanddn).
struct good_dest_rec;
void take_landmark_updn(const good_dest_rec& rec);
