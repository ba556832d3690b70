// Counting state changes among the most parsimonious reconstructions ("change").
#pragma once
#include <cstdint>

void transcom();
// Trees / characters / from to read from the input; with print the reports of
// option ('[', ']' or none), else the summed least (mode '-') or most counts.
int dotrans(int print, int mode, int option);
// Least (mode '-') or most changes from a state of from to a state of to.
int countrans(int mode, int c, uint32_t from, uint32_t to, const short* tree);
