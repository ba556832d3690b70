// Union and intersection filters of TBR swapping, and the all-missing masks.
#pragma once
#include <cstdint>

// --- filter lists (rebuilt for every cluster pair) -------------------------------------------
inline int and_nc2 = 0;                   // list length after the 2-bit words
inline int and_nc4 = 0;                   // after the 4-bit words
inline int and_nc8 = 0;                   // after the 8-bit words (the whole packed part)
inline int and_nc16 = 0;                  // 16-bit characters listed
inline int and_nc32 = 0;                  // 32-bit characters listed
inline int and_steps = 0;                 // certain steps
inline int safe_and_nc2 = 0;              // the same for the careful list
inline int safe_and_nc4 = 0;
inline int safe_and_nc8 = 0;
inline int safe_and_nc16 = 0;
inline int safe_and_nc32 = 0;
inline int safe_and_steps = 0;

void set_and_list_no_weights(int a, int b, int mode);
void chk_insert_steps_and_list(int a, int b, int mode);
void chk_insert_steps_safe_and_list(int a, int b);
void set_onlymissmat(int x);
void redo_onlymissmat(int x);
