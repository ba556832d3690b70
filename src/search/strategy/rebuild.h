// Tree rebuilding and "rebuild": its settings (read, checked and shown) and
// the rebuilding of one tree by cycles of clipping and re-inserting clades.
#pragma once

void rebuildcom();
int rebuild_settings();
void show_rebuild_settings();

// Rebuilds tree (search numbering) by `cycles` cycles, keeping the trees found
// in the tree buffer from slot `first` on. *count gives the trees already in
// those slots (at least the tree itself) and returns the change in that
// number. The tree ends as the best tree found, whose score is returned.
double rebuild_tree(short* tree, int first, int* count, int cycles, double giveup);
// One cycle: clades clipped at random, put back where they add least, TBR.
double do_the_rebuild(short* tree);
// Puts back the clades of the list (negative entries skipped) in order.
void rebuild_wagner(short* tree, const short* list, int n);
// Full evaluation of a tree with detached clades (their free nodes emptied).
void schoptimize_for_rebuilding(short* tree);
