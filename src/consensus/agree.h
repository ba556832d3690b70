// Agreement subtrees: a largest set of taxa on which the trees are the same tree.
#pragma once
#include <vector>

// "prunnelsen +" (flags bit 1) and "!" (bit 2): reads the tree list (and a
// '/' after it); mode 1 draws the agreement subtree, 0 stores it (with "+",
// every equally large one), 2 lists the consensus children to cut away.
void max_agree_subt(int mode, int flags);
// The number of taxa of an agreement subtree of the trees (identical taxon
// sets); the subtree itself, as the first tree pruned, into result when given.
int agreement_subtree(const std::vector<const short*>& trees, short* result);
// The same by the approximate way (binary trees): never more taxa than the
// exact search finds, and all of them when the trees are equal.
int approximate_agreement_subtree(const std::vector<const short*>& trees, short* result);
