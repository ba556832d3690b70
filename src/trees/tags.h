// The tag store: one tree (the tag tree) with a text per node, filled by tree
// reading and by diagrams drawn while storing is on.
#pragma once
#include "trees/trees_state.h"
#include <cstdio>

void initmultvaltree();
int multvaltree(const short* tree);
void close_tags_as_svg();
