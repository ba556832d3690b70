// Step matrices, character-state trees and user minima as the rest of the
// data subsystem calls them; the commands that define them come later, and
// until then every character keeps the costs it was read with (1 off the
// diagonal, 0 on it).
#pragma once
#include "data/data.h"
#include <cstdint>

// --- step-matrix library (lives for the whole run, independent of the data) --------------
inline int16_t stepmatrix[32][32][32];    // 32 matrices, row = from-state; filled by NEXUS "usertype"
inline char stepmatrixname[32][32];       // their names, at most 31 characters

void chk_3gl_ineq();
uint32_t fillsanstates(int taxon, int c);
int minsank(uint32_t single, uint32_t poly, charcode_rec* record);
void mincstree(int c);
void set_user_maxstate(charcode_rec* record);
void save_all_costs(int mode, const uint16_t* order);
int isacstree(charcode_rec* record);
