// Tree surgery of the swappers and move checkers on a binary search tree
// (parent array with lef, rig and sis kept current): clipping a subtree,
// joining it on a branch, rerooting a clipped subtree, distances to the root.
#pragma once

// Parent of node x in a parent array (the top bit of an entry is a mark).
inline int parent_of(const short* tree, int x) { return tree[x] & 0x7fff; }

void clip_subtree(short* tree, int c);
void join_subtree(short* tree, int c, int x);
int reroot_clipped(short* tree, int c, int r);
void filldistoroot();
int meeting_node(const short* tree, int a, int b);
