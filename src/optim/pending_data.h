// The parts of the tree store, the tree diagrams and the names that
// optimization uses, declared here until the tree store lands; then this file
// goes and the real headers take its place.
#pragma once
#include "data/data.h"
#include "data/symbols.h"
#include "shell/scopes.h"
#include "shell/tables.h"
#include <cstdint>

inline int charcost(const charcode_rec& r, int from, int to) { return r.costs[from][to]; }
inline bool is_recoded_complex(const charcode_rec&) { return false; }

// --- tree arrays and buffer (pending) ----------------------------------------------------------
int mkoptlist(short* list, const short* tree);
void delnodz(short* tree, const short* marks);
void reset_nodz(short* tree, int32_t* values);
inline short** mem_tree = nullptr;        // the tree buffer, maxtrees slots of nodz entries
int mklist(short* list, const short* tree, int lowest, int start);

// --- diagrams (pending) ----------------------------------------------------------------------
inline char treetitle[256];
inline int new_line_for_tags = 0;
int drawtree(const short* tree, int node);
int alt_drawtree(const short* tree, int node);
void tplotmem();
