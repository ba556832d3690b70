// Trees between data numbering and search numbering, and the checks the trees
// in memory must pass before a search starts from them.
#pragma once
#include <vector>

// The trees a command uses, for the checks before a swap-based collapsing or
// support: only those are rerooted, resolved or discarded, and the others stay
// as they were. A discarded tree moves the trees above it down: the flags
// follow the buffer as it changes, and `now` keeps, for every tree as it was
// numbered before the checks, its number since (-1 once discarded).
struct used_trees {
    signed char* use = nullptr;           // per tree in memory: > 0 used
    std::vector<int> now;                 // filled by the checks
    explicit used_trees(signed char* flags);
    int slot(int k) const;                // the number now of tree k as numbered before (-1: discarded)
};

void chk_tree_status(used_trees* used = nullptr);
// Whether chk_tree_status keeps tree (data numbering): rooted on the outgroup
// it fulfils the constraints in force and holds exactly the active taxa.
bool kept_by_tree_status(const short* tree);
void chk_tree_rooting(const used_trees* used = nullptr);
void chk_tree_monophyly(used_trees* used = nullptr);
void chk_tree_composition(used_trees* used = nullptr);
void pack_one_tree(short* tree);
void unpack_one_tree(short* tree, short* values);
void unpack_one_tree_for_swap_bremer(short* tree, const double* from, double* to);
void unpack_trees();
void reaffirm_packed_trees();
