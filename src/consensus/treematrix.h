// The tree matrix of the SPR distance: the groups of a target tree as binary
// characters packed like search data, the strict consensus of two trees as
// tree constraint, and the maps between a work tree and the mixing tree (the
// constraint tree whose nodes count the moves).
#pragma once

// Packs the groups of target (groups of 2 to nt-2 taxa absent from source,
// or every one when moves resolving polytomies are counted) as 2-bit
// characters, with every per-node buffer the packed optimizer and the
// SPR-distance swapper use; the tree constraint is a copy of target. Both
// trees are complete, rooted on taxon 0, in search numbering (ntax = nt).
void create_tree_matrix(const short* target, const short* source);
// The constraint tree becomes the strict consensus of the two trees.
void create_constraints_for_sprdiff(const short* source, const short* target);
// Per node of the mixing tree (hardconst): its taxa into sizes and its highest taxon into last.
void mixing_tables(const short* mix, short* sizes, short* last);
// tttomix for a work tree whose node sizes are sizes.
void set_tttomix(const short* tree, const short* sizes);
// Marks 1 the branches of binary tree whose final sets on the matrix differ
// from their ancestor's (and those hanging from the root, and the root).
void find_supported_nodes(short* tree, short* marks);
// The taxa below node in tree form exactly one group of final (always for the root).
int group_is_at_the_end(int node, const short* tree, const short* final);
// The most steps any character of the matrix takes on binary tree.
int worst_group_steps(short* tree);
