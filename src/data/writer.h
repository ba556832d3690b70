// Saving the matrix as text that "xread" reads back (the saving forms of
// "xread"), with the character settings when asked for.
#pragma once
#include <cstdint>

void savedatcom(int form, const char* outblockname);
void save_block_of_data(int type, int first, int end, int form, const uint16_t* order);
// The matrix blocks of characters first..end-1 for every taxon, without
// header or closing ';' (the form '$' of savedatcom), one block per run of
// one type (by_type) or of one type and block; an empty range writes the
// taxa as one block of no characters.
void save_data_range(int first, int end, bool by_type);
// The number of blocks the form '$' writes for the data in memory (one for
// data of no characters, whose taxa it writes as an empty block).
int saved_block_count();
void mycontcopystates(int c, uint32_t cell, char* text);
// The state count of the "nstates" line a saved matrix begins with: the
// smallest of 8, 16 and 32 above every character's number of states, 32 for
// continuous and protein characters.
int declared_states();

// "xread !(N)" and "xread :(N)" write the rows of tree N's nodes with the
// states optimized on that tree; the optimizer (optim/) sets these. The first
// lays out its memory (under opttag, which the writer wipes after), the second
// fills the node rows with implied weighting off for the while, only the down
// pass when down_pass_only (the writer makes every character active around it).
extern void (*states_on_tree_memory)();
extern void (*states_on_tree)(const short* tree, bool down_pass_only);
