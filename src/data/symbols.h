// State symbol tables: input symbol -> state set for the cell width and data
// type in force, and state -> output symbol; the text of a cell.
#pragma once
#include "data/data_state.h"
#include <cstdint>

void initialize_mask();
// Cells of width bytes (1, 2 or 4): celldim, maxstate, MISSING and the input
// table follow.
void set_cell_width(int width);
void short_init_tmpmask();
void byte_init_tmpmask();
void long_init_tmpmask();
void set_rd_mask(int c, int s);
void set_state_mask();
void fill_antidnamask();
// The '*' entry of the table for a cell width: all bits but the top one.
uint32_t all_but_top(int width);
// The mask of usable bits of the current cell width.
uint32_t cell_bits();

// --- text of cells --------------------------------------------------------------------
void copystates(int c, uint32_t cell, char* buffer);
// The symbol of state s of character c as reports and saved data write it.
char state_symbol(int c, int s);
double give_cont_scale_back(int c, double x);
