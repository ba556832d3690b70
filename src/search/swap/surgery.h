// Tree surgery of the swappers and move checkers on a binary search tree
// (parent array with lef, rig and sis kept current): clipping a subtree,
// joining it on a branch, rerooting a clipped subtree, distances to the root.
#pragma once

void clip_subtree(short* tree, int c);
void join_subtree(short* tree, int c, int x);
int reroot_clipped(short* tree, int c, int r);
void filldistoroot();
int meeting_node(const short* tree, int a, int b);
