// Trees between data numbering and search numbering, and the checks the trees
// in memory must pass before a search starts from them.
#pragma once

void chk_tree_status();
// Whether chk_tree_status keeps tree (data numbering): rooted on the outgroup
// it fulfils the constraints in force and holds exactly the active taxa.
bool kept_by_tree_status(const short* tree);
void chk_tree_rooting();
void chk_tree_monophyly();
void chk_tree_composition();
void pack_one_tree(short* tree);
void unpack_one_tree(short* tree, short* values);
void unpack_one_tree_for_swap_bremer(short* tree, const double* from, double* to);
void unpack_trees();
void reaffirm_packed_trees();
