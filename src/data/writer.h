// Saving the matrix as text that "xread" reads back (the saving forms of
// "xread"), with the character settings when asked for.
#pragma once
#include <cstdint>

void savedatcom(int form, const char* outblockname);
void save_block_of_data(int type, int first, int end, int form, const uint16_t* order);
void mycontcopystates(int c, uint32_t cell, char* text);
