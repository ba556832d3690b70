// Reading trees as parenthetical text: the command "tread", one tree at a time
// into canonical numbering, node tags read with the trees.
#pragma once
#include "trees/trees_state.h"

void treadcom();
int leatre(short* dest);
void hideoldtags();
void cattags_from(const short* tree, char** texts);
int read_tree_group_option();
void name_tree_group(int group, const char* name);
void define_tree_group(int group);
