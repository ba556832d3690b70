// Union and intersection filters of TBR swapping, and the all-missing masks.
#pragma once
#include "search/swap/swap_state.h"
#include <cstdint>

void set_and_list_no_weights(int a, int b, int mode);
void chk_insert_steps_and_list(int a, int b, int mode);
void chk_insert_steps_safe_and_list(int a, int b);
void set_onlymissmat(int x);
void redo_onlymissmat(int x);
