// Taxon bit sets per node of a tree and the table of groups collected from a
// list of trees: the machinery every consensus, support and comparison
// operation builds on. A calculation takes both arena marks, completes the
// exclusions, allocates the tables, adds the groups of each tree, forms the
// result tree from the qualifying groups and resets the arena.
#pragma once
#include "shell/arena.h"
#include <cstdint>

// One entry of the group table; its bit set is the row of the same index in gsbits.
// A group is pending (not yet counted for the tree being read) while its stamp
// differs from the tree's; the groups are chained by hash of their sets, each
// chain from the last stored to the first.
struct group_rec {
    int16_t size;                         // taxa in the group
    int32_t count;                        // summed rule marks of the nodes holding it
    int32_t stamp;                        // the last tree that counted it
    int16_t first;                        // first non-zero word of the set (bitwords when none)
    int16_t last;                         // last non-zero word (0 when none)
    int32_t chain;                        // next group of its hash chain, -1 at the end
};

// A taxon set (group_bits_rec) is a row of bitwords + 1 words: bit t%32 of word
// t/32 for taxon t, then the exclusive-or of those words, compared first.

// --- group table and node sets (valid during one calculation) ------------------------------
inline const short* bistree = nullptr;    // the tree whose node sets are computed
inline int nodcnt = 0;                    // node slots in use in bistree (its entry nt)
inline int bitwords = 0;                  // words of a taxon set: (nt+31)/32
inline uint32_t** nodbits = nullptr;      // per node of bistree its set (nodz rows)
inline short* nodtaxa = nullptr;          // per node of bistree its included taxa
inline group_rec* gsstored = nullptr;     // the groups stored (high end of the arena)
inline uint32_t** gsbits = nullptr;       // their sets (row table at the low end)
inline int gsnum = 0;                     // groups stored; lowered only before formtree
inline int gsroom = 0;                    // entries allocated
inline int gsmincount = 0;                // count a group needs to match and to become a node
inline int consnt = 0;                    // taxa taking part (nt less the excluded)
inline int storenomore = 0;               // addgroups counts but stores no new groups
inline int excluding_taxa = 0;            // some taxa are left out of this calculation
inline double dblcut = 0;                 // value a group needs in formtree_doublep

// --- consensus settings (ignore_unshared_taxa, "unshared", lives with the tree reader) ----------------------------------------------------------------------
inline int use_low_budget_only = 0;       // always the low-memory algorithms; "nelsen <" / "nelsen >"
inline int lowmem_noted = 0;              // the low-memory note was printed in this run

void initmpbits(const signed char* excl);
void dobis(int node);
void curse_dobis(int node);
void alloc_group_tables();
void addgroups(const signed char* excl);
void formtree(short* result, int32_t* counts, const signed char* excl);
void formtree_doublep(short* result, double* values_out, const double* values_in, const signed char* excl);
void completexlist(const signed char* treesel, signed char* excl, short** trees, int ntrees);
void prepare_collapsing_for_consensus(int allow_swap, const char* what);
void no_rule4_in_cons();
void no_temp_colla_warn();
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
        loset(lo);
        hiset(hi);
    }
};

// --- helpers shared by the calculations on the group table and on node lists ----------------
// Tree selection flags: none selects every tree. Exclusion flags: none excludes nothing.
inline bool selected(const signed char* treesel, int i) { return !treesel || treesel[i] > 0; }
inline bool excluded(const signed char* excl, int t) { return excl && excl[t] > 0; }
int count_selected(const signed char* treesel, int ntrees);
// Trees of the buffer whose flag is exactly 1 (those a user's list chose): the count titles show.
int trees_chosen(const signed char* tflags);
// The common arguments of the consensus commands: prepares temporary collapsing,
// reads a tree list (every tree when none) and, after '/', the taxa to leave
// out (inactive taxa too under SPR or TBR collapsing); clears excluding_taxa
// and marks every branch kept. The flags are taken from the low arena.
void read_consensus_lists(signed char*& tflags, signed char*& xflags);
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
// Groups of a tree: its internal nodes other than the root.
int tree_groups(const short* tree);
// A copy of a tree in the low arena.
short* tree_copy(const short* tree);
// Some taxon is left out by the flags.
bool any_excluded(const signed char* excl);
// The flags as pruntaxa takes them (low arena).
char* prune_flags(const signed char* excl);
