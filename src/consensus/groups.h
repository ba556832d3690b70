// Taxon bit sets per node of a tree and the table of groups collected from a
// list of trees: the machinery every consensus, support and comparison
// operation builds on. A calculation takes both arena marks, completes the
// exclusions, allocates the tables, adds the groups of each tree, forms the
// result tree from the qualifying groups and resets the arena.
#pragma once
#include "consensus/consensus_state.h"
#include "search/pack/treeconv.h"
#include "shell/arena.h"
#include <cstdint>
#include <functional>
#include <vector>

void initmpbits(const signed char* excl);
void dobis(int node);
void curse_dobis(int node);
void alloc_group_tables();
void addgroups(const signed char* excl);
void formtree(short* result, int32_t* counts, const signed char* excl);
void formtree_doublep(short* result, double* values_out, const double* values_in, const signed char* excl);
void completexlist(const signed char* treesel, signed char* excl, short** trees, int ntrees);
// Prepares the temporary collapsing of trees for a consensus by the rule in
// force: the two steps below. Under SPR or TBR (allow_swap) every tree in
// memory is checked for swapping.
void prepare_collapsing_for_consensus(int allow_swap, const char* what);
// First step, before the trees are read: whether trees are collapsed; refuses
// rule 4 and prints the note of the collapsing.
bool announce_collapsing_for_consensus();
// Second step: the memory of the rule; under SPR or TBR (allow_swap) the trees
// used (all when used is null) are checked for swapping, else an error names what.
void ready_collapsing_for_consensus(int allow_swap, const char* what, const used_trees* used);
void no_rule4_in_cons();
void no_temp_colla_warn(const char* what); // collapsing of consensuses off, with a warning led by what
void chktreespace();
void shortset(short* array, int n, short value);
void unsharedcom();

// Both ends of the arena as on construction, put back on leaving the scope.
struct arena_marks {
    char* lo = losegis();
    char* hi = hisegis();
    arena_marks() = default;
    arena_marks(const arena_marks&) = delete;
    arena_marks& operator=(const arena_marks&) = delete;
    ~arena_marks()
    {
        loset_if_valid(lo);
        hiset_if_valid(hi);
    }
};

// --- helpers shared by the calculations on the group table and on node lists ----------------
// Tree selection flags: none selects every tree. Exclusion flags: none excludes nothing.
inline bool selected(const signed char* treesel, int i) { return !treesel || treesel[i] > 0; }
inline bool excluded(const signed char* excl, int t) { return excl && excl[t] > 0; }
int count_selected(const signed char* treesel, int ntrees);
// Trees of the buffer whose flag is exactly 1 (those a user's list chose): the count titles show.
int trees_chosen(const signed char* tflags);
// The common arguments of the consensus commands: reads a tree list (every
// tree when none) and, after '/', the taxa to leave out (inactive taxa too
// under SPR or TBR collapsing), then prepares temporary collapsing of the
// trees listed and of the reference tree ref (none when negative): under SPR
// or TBR collapsing a tree of them that a search would discard refuses the
// command. Clears excluding_taxa and marks every branch kept. The flags are
// taken from the low arena. accept, when given, runs once the lists are read
// (with the tree flags) and before anything changes: it checks the rest of
// the command, and the tree buffer may grow there.
void read_consensus_lists(signed char*& tflags, signed char*& xflags, int ref = -1,
                          const std::function<void(const signed char* listed)>& accept = {});
// Bytes the bit-set algorithms need; below that the node-list algorithms run.
uint64_t consensus_need();
// The note printed once per run when a node-list algorithm replaces a bit-set one.
void lowmem_note(const char* text);
// Rule marks of a tree: the collapsing rule in force when trees are collapsed
// for consensus, else every branch kept.
void rule_marks(short* tree, short* marks, const signed char* excl);
// Sizes (included taxa) and a representative taxon of every node, children
// before ancestors along a node list made by mkoptlist (lef/sis current).
void sizes_and_reps(const short* list, int count, short* size, short* rep, const signed char* excl);
// The same for a whole tree; the node list goes into list (nodz entries) and
// its length is returned; lef/sis are left describing the tree.
int calcusizes(const short* tree, short* sizes, short* reps, const signed char* excl, short* list);
// The taxa of a tree numbered in depth-first order (pos), so that the taxa
// below every node take the places lo to hi - 1 (lef/sis describe the tree,
// list is its node list, root first; stack is scratch of nodz entries).
void taxon_ranges(const short* list, int count, short* pos, short* lo, short* hi, short* stack);
// For each node of tree T (list, count and lef/sis describe it), the first
// and last place (pos, numbered over another tree U by taxon_ranges) of its
// included taxa that U holds, and how many of its included taxa U lacks. A
// node of U with the taxa lo to hi - 1 holds every included taxon of a node x
// of T when lacking[x] is 0, first[x] >= lo and last[x] < hi.
void places_in_other(const short* T, const short* list, int count, const short* U, const short* pos,
                     const signed char* excl, short* first, short* last, short* lacking);
// For each node of a list (lef/sis current), the descendant whose
// representative it takes: the last one that has one (reps), or -1.
void rep_children(const short* list, int count, const short* reps, short* out);
// Included taxa missing from a tree join it at the root, and the tree's own
// root becomes a node below (as when groups are formed from bit sets, where
// such taxa are in no group of the tree). Returns that node, or -1 when no
// included taxon was missing.
int join_missing_taxa(short* tree, const signed char* excl);
// Groups of a tree: its internal nodes other than the root.
int tree_groups(const short* tree);
// The children of every node of a tree (nodz lists; absent taxa have none).
std::vector<std::vector<int>> tree_children(const short* tree);
// A copy of a tree in the low arena.
short* tree_copy(const short* tree);
// Some taxon is left out by the flags.
bool any_excluded(const signed char* excl);
// The flags as pruntaxa takes them (low arena).
char* prune_flags(const signed char* excl);
