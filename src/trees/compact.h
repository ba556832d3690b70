// The compact binary tree file: each complete tree as the places at which taxa
// 2, 3, ... are added to the tree of taxa 0 and 1, each place in just enough
// bits; "shortread" reads such a file into the buffer.
#pragma once
#include "trees/trees_state.h"
#include <cstdint>
#include <cstdio>
#include <string>

void convertree();
// Encodes the tree in anx and adds its record to the open tree file.
void saveshort();
void shortreadcom();
// The file's heading: the number of taxa.
std::string compact_header();
int complete_for_compact(short* tree);
// Decodes one record of words (W of them) into tree; returns 0 when the
// record does not hold a valid tree for nt taxa.
int decode_compact(const uint16_t* words, int nwords, short* tree);
