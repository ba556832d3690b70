// Tables of per-item values and their printers, "tables", and the on/off
// switch reader of settings commands. Callers write tabletitle, set the flags
// saying what the items are, and call printable or printable_floats.
#pragma once
#include "shell/shell_state.h"

// Values below 0 in a table are codes: -1 "--" (left out of optional tables),
// -2 "Y", -3 "N", -4 blank (left out), -5 "X" (a mark: label only).

// The printers in force (printable, printable_floats) are settings of the
// shell's state block, with printable_default and printable_default_floats.
int printable_optional(int first, int end, int* values);
int printable_optional_floats(int first, int end, double* values);

void tablescom();
void onoff(unsigned char* flag, const char* label);
// onoff for a switch that is the command's whole argument: anything left
// before the end of the command is refused before the switch changes (a
// character other than a word's is a wrong argument, "taxname !"; a word left
// on the line is unexpected text).
void onoff_whole(unsigned char* flag, const char* label);
int absol(int x);
