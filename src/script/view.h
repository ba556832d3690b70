// The view of three-dimensional drawings: the angles tilt and rot and the two
// rotation matrices rebuilt from them. The 3-D graphs and the rotation of
// arrays of the scripting language, and the drawings of landmark
// configurations, set the angles and call change_tilt_rot before projecting.
#pragma once
#include "shell/state_block.h"

#define VIEW_STATE(X, A) \
    X(state, int, tilt, 60)                                  /* tilt of the view, degrees 0-90 */ \
    X(state, int, rot, 30)                                   /* rotation of the view, degrees 0-90 */ \
    A(state, double, xrotmat, [3][3], {})                    /* rotation about the vertical, by rows */ \
    A(state, double, yrotmat, [3][3], {})                    /* tilt about the horizontal, by rows */
VUK_STATE_BLOCK(VIEW_STATE, view)

// Clamps tilt and rot into 0..90 (storing the clamped values) and rebuilds
// xrotmat = (cos r, -sin r, 0; sin r, cos r, 0; 0, 0, 1) and
// yrotmat = (1, 0, 0; 0, cos t, -sin t; 0, -sin t, cos t); a sine or cosine
// smaller than 1e-7 in magnitude is taken as 0.
void change_tilt_rot();
