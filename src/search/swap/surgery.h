// Tree surgery of the swappers and move checkers on a binary search tree
// (parent array with lef, rig and sis kept current): clipping a subtree,
// joining it on a branch, rerooting a clipped subtree, distances to the root.
#pragma once
#include "trees/treemodel.h"

void clip_subtree(short* tree, int c);
void join_subtree(short* tree, int c, int x);
int reroot_clipped(short* tree, int c, int r);
void filldistoroot();
int meeting_node(const short* tree, int a, int b);
// Clips c (sister s) for a swap: under constraints, the start of the branches
// it may go to, with the node it must not enter in *limit; 0 when it may not
// move at all (the clip is then undone).
int clip_for_swap(short* tree, int c, int s, int* limit);
// Node sizes after a clipped subtree of t taxa (ancestor a) moved from beside s to above x.
void shift_node_sizes(const short* tree, int s, int x, int a, int t);
