// Trees between data numbering and search numbering, and the checks the trees
// in memory must pass before a search starts from them.
#pragma once
#include <vector>

// The trees a command only reads (a consensus, a comparison, a support, a
// condensing), for the checks before a swap-based collapsing or support: only
// those are rerooted and resolved, the others stay as they were; none is
// discarded. A used tree that a search would discard (taxa other than the
// active ones, constraints not fulfilled) refuses the command, naming the
// tree, before any tree changes.
struct used_trees {
    const signed char* use = nullptr;     // per tree in memory: > 0 used
    explicit used_trees(const signed char* flags) : use(flags) {}
};
// The refusal of those checks alone (nothing changes); no refusal inside a
// resampling run that leaves the trees unchecked.
void refuse_unswappable(const used_trees& used);

void chk_tree_status(const used_trees* used = nullptr);
// Whether chk_tree_status keeps tree (data numbering): rooted on the outgroup
// it fulfils the constraints in force and holds exactly the active taxa.
bool kept_by_tree_status(const short* tree);
void chk_tree_rooting(const used_trees* used = nullptr);
void chk_tree_monophyly();
void chk_tree_composition();
void pack_one_tree(short* tree);
void unpack_one_tree(short* tree, short* values);
void unpack_one_tree_for_swap_bremer(short* tree, const double* from, double* to);
void unpack_trees();
void reaffirm_packed_trees();
