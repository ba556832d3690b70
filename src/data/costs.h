// Step matrices, character-state trees and user minima as the rest of the
// data subsystem calls them; the commands that define them come later, and
// until then every character keeps the costs it was read with (1 off the
// diagonal, 0 on it).
#pragma once
#include "data/data_state.h"
#include "data/data.h"
#include <cstdint>

void chk_3gl_ineq();
uint32_t fillsanstates(int taxon, int c);
int minsank(uint32_t single, uint32_t poly, charcode_rec* record);
void mincstree(int c);
void set_user_maxstate(charcode_rec* record);
void save_all_costs(int mode, const uint16_t* order);
int isacstree(charcode_rec* record);
