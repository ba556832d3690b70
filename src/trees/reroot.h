// Rerooting a tree in data numbering.
#pragma once

// Reroots tree (root n, entry n one past the highest node) on the branch of
// node and renumbers it canonically.
void reroot(short* tree, int node, int n);
// Reroots tree on node x as the commands count it: false when x is not in the
// tree; a node already hanging from the root leaves the tree as it is.
bool reroot_on(short* tree, int x);
void reroot_tags(int x);                   // reroots the tag tree on node x, tags kept with their groups
void rerootcom();
void outgroupcom();
