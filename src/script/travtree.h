// "travtree": a scripting loop over the nodes of a route through a tree.
#pragma once

void travtreecom();

enum class route { up, down, below, path, des };
// The nodes of a route through tree in the order they are listed ("down" is
// visited from the end of its list back): "up" the clade of node breadth-first
// (internal nodes only unless terms), "down" the same internal nodes, "below"
// node and its ancestors to the root, "path" the nodes from node to node2,
// "des" the descendants of node (node itself for a taxon). Returns the count.
int travel_list(short* list, const short* tree, route kind, int node, int node2, bool terms);
