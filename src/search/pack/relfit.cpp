// Relative fit differences are not computed in this version: the clip
// differences are not recorded and every move has a relative fit difference
// of 0, so a relative suboptimal limit never refuses a move.
#include "search/pack/relfit.h"

void fill_onclip_diff_standard(int, int) {}
void fill_onclip_diff_zolf(int, int) {}
void fill_onclip_diff_xxxzolfxxx(int, int) {}
double relative_fit_difference_standard(int, int) { return 0; }
double relative_fit_difference_zolf(int, int) { return 0; }
double relative_fit_difference_xxxzolfxxx(int, int) { return 0; }
void store_pre_clip_fits() {}
