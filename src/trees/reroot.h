// Rerooting a tree in data numbering.
#pragma once

// Reroots tree (root n, entry n one past the highest node) on the branch of
// node and renumbers it canonically.
void reroot(short* tree, int node, int n);
void reroot_tags(int x);                   // reroots the tag tree on node x, tags kept with their groups
void rerootcom();
void outgroupcom();
