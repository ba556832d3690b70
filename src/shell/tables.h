// Tables of per-item values and their printers.
#pragma once

inline int ischartable = 0;               // a table of characters is being printed
inline char tabletitle[256];              // title of the next table

extern int (*printable)(int first, int end, int* values);
