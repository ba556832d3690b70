// Reading trees as parenthetical text: the command "tread", one tree at a time
// into canonical numbering, node tags read with the trees.
#pragma once

// --- tree reading settings -------------------------------------------------------------------
inline int cattags = 0;                   // tags read are appended to the existing ones; "tread [ ]"
inline int cattagseparator = 0;           // character put between appended tags, 0 none; "tread [ ]"
inline unsigned char ignore_unshared_taxa = 1; // taxa missing from either tree are ignored when matching tags

void treadcom();
int leatre(short* dest);
void hideoldtags();
void cattags_from(const short* tree, char** texts);
int read_tree_group_option();
void name_tree_group(int group, const char* name);
void define_tree_group(int group);
