// Trees in memory during a search, and the binary-tree operations of the
// search: child and sister arrays, optimization lists.
#pragma once

void binmksis(const short* tree);
int binoptlist(const short* tree, short* list);
