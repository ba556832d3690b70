// Binary trees in search numbering: sister lists, the postorder list of the
// internal nodes and the resolution of polytomies.
#pragma once

// lef, rig and sis of a binary tree whose entries may carry the collapse mark.
void binmksis(const short* tree);
// The internal nodes from the root down into list (parents before children),
// with tnodsize summed up; their number.
int binoptlist(const short* tree, short* list);
// lef and sis lists of any tree (rig the last child); 1 when it is binary.
int isbintree(const short* tree);
// Resolves the polytomies of tree at random (seed) and reroots it on the
// outgroup (always with reroot_flag); 1 when the tree was changed.
int dichotomize_tree(short* tree, int seed, int reroot_flag, int quiet);
