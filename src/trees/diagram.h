// Text tree diagrams: one terminal per row, the root at the left, node messages
// on the branches; the per-node message store that reports fill before drawing.
#pragma once
#include "trees/trees_state.h"
#include <cstdint>
#include <string>

void allocate_shrinkthenod();
int drawtree(const short* tree, int node);
int alt_drawtree(const short* tree, int node);
void rotabra(const short* tree);
void order_heavy_first(int count);
void calculatelineofs(int node);
// Rows from 0 for the subtree of node (sister lists in drawing order), the
// clades of active shrunken groups one row each (their marks left in shrinkthenod).
void lineofs_with_shrinks(const short* tree, int node);
void tplotmem();
void reset_nodmsg();
int height_of_msg(const char* text);
void inttostates(uint32_t set, int c);
void lintreescom();
void spew_long(const std::string& text);
