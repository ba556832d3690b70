// State symbol tables: input symbol -> state set for the cell width and data
// type in force, and state -> output symbol; the text of a cell.
#pragma once
#include <cstdint>

// --- symbol tables ---------------------------------------------------------------------
inline uint32_t tmpmask[256];             // state set read for each input character (0 = none)
inline char anti_mask[32];                // input character that reads as each single state
inline char state_mask[33];               // output symbols of numeric states
inline char dna_mask[6];                  // output symbols of DNA states
inline char prot_mask[23];                // output symbols of protein states
inline char antidnamask[17];              // IUPAC letter of each set of the four bases

void initialize_mask();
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
