// Tables of per-item values and their printers, "tables", and the on/off
// switch reader of settings commands. Callers write tabletitle, set the flags
// saying what the items are, and call printable or printable_floats.
#pragma once

// Values below 0 in a table are codes: -1 "--" (left out of optional tables),
// -2 "Y", -3 "N", -4 blank (left out), -5 "X" (a mark: label only).

// --- table state ---------------------------------------------------------------------------
inline int ischartable = 0;               // items are characters; the loop clears it before each command
inline int istaxtable = 0;                // items are taxa; its setter clears it afterwards
inline int islandtable = -1;              // character whose state names label the next real optional table
inline char tabletitle[256];              // title of the next table; set by the caller
inline int table_precision = 5;           // decimals of real values, 0 to 10; "tables /"

int printable_default(int first, int end, int* values);
int printable_optional(int first, int end, int* values);
int printable_default_floats(int first, int end, double* values);
int printable_optional_floats(int first, int end, double* values);
inline int (*printable)(int first, int end, int* values) = printable_default; // integer printer in force; "tables"
inline int (*printable_floats)(int first, int end, double* values) = printable_default_floats; // real printer; "tables"

void tablescom();
void onoff(unsigned char* flag, const char* label);
int absol(int x);
