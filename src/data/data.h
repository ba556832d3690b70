// The data set: taxa, characters, the matrix and its lock tags.
#pragma once
#include <cstdint>

// --- data state ------------------------------------------------------------------------
inline int nt = 0;                        // taxa; 0 until data are read
inline int nc = 0;                        // characters
inline int celldim = 2;                   // bytes of a matrix cell (1, 2 or 4)
inline uint32_t MISSING = 0xffff;         // all bits of a cell
inline int maxstate = 16;                 // states a cell holds
inline int datatag = 0;                   // lock of data, tree buffer and groups
inline int datonlytag = 0;                // lock of the data only
inline int cnamestag = 0;                 // lock of character and state names
inline int ccodetag = 0;                  // character settings are current
inline int nblocks = 0;                   // data blocks
inline char** blockname = nullptr;
inline char*** statenames = nullptr;
inline char** charnames = nullptr;
inline unsigned char use_charnames = 0;   // character lists show names; "cnames ="
inline char** taxname = nullptr;         // taxon names, Namesize bytes each
inline unsigned char defstepmat[32];      // defined step matrices of the library

void writembytes(uint64_t bytes, int pad);
void unhide();
