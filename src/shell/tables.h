// Tables of per-item values and their printers.
#pragma once

// --- table state ---------------------------------------------------------------------------
inline int ischartable = 0;               // a table of characters is being printed
inline char tabletitle[256];              // title of the next table; set by the caller
inline int table_precision = 5;           // decimals of real values; "tables"

int printable_default(int first, int end, int* values);
inline int (*printable)(int first, int end, int* values) = printable_default; // integer printer in force
