// Clip fits and exact move fits under implied weighting.
#pragma once
#include "search/pack/pack_state.h"

// Unbounded cost of clipping c from its sister s (ichk.insert_set and
// ichk.target_set set by the caller): the steps the clip saves, or under
// implied weighting the fit it gains.
double clip_cost(int c, int s);
void clip_fit_packed_zolf();
void clip_fit_unpacked_zolf(int c, int s);
void clip_fit_packed_xzolf();
void clip_fit_unpacked_xzolf(int c, int s);
double exact_move_fit_zolf(int x, int d);
double exact_move_fit_xzolf(int x, int d);
