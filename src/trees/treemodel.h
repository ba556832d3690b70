// Trees as ancestor arrays in canonical numbering, and the primitives on them:
// renumbering, sister chains, breadth-first node lists, node sizes, common
// ancestors, removal of nodes and taxa, random permutations and the binary
// working tree of tree building.
#pragma once
#include <cstdint>

// --- tree entries -------------------------------------------------------------------------
// During a search the high bit of a node's entry marks the branch below the
// node as collapsed (the node is absent from the collapsed tree); the low 15
// bits are the ancestor. Every read of an entry that may carry the mark goes
// through these two.
constexpr int COLLAPSED = 0x8000;
inline int parent_of(const short* tree, int node) { return tree[node] & 0x7fff; }
inline bool is_collapsed(const short* tree, int node) { return (tree[node] & COLLAPSED) != 0; }

// --- traversal arrays of the current tree (nodz entries each, allocated with the data) ---

// --- canonical renumbering --------------------------------------------------------------
void reset_nodz(short* tree, int32_t* values);
void reset_nodz_doublep(short* tree, double* values);
void reset_nodz_keep_ptrs(short* tree, char** values);
// For restorers: reset_nodz with the clean-up's reserve of the arena open,
// which always holds the room it takes; never throws.
void reset_nodz_restoring(short* tree) noexcept;
// Moves the root's children under a new node `base` (unused until now), which
// hangs from the root, and hangs the taxa absent from tree (parent 0) from the
// root beside it.
void hang_absent_at_base(short* tree, int base);

// --- sister chains and node lists ---------------------------------------------------------
void mksis(const short* tree);
int mkoptlist(short* list, const short* tree);
int mklist(short* list, const short* tree, int lowest, int start);
int slow_mklist(short* list, const short* tree, int lowest, int start);
int nodzbelow(const short* tree, int node);
// Taxon sets of the nodes of tree, words 64-bit words per node, taken low in the
// arena; taxa absent from the tree, and those flagged in skip, count nowhere.
uint64_t* node_taxon_sets(const short* tree, int words, const unsigned char* skip = nullptr);
// Per node of tree the lowest taxon below it (each taxon itself); nodes above
// the tree's last entry get -1.
void lowest_taxa(const short* tree, short* lowest);

// --- sizes, counts, checks -----------------------------------------------------------------
void nodsizes(const short* tree, short* sizes);
void big_nodsizes(const short* tree, short* sizes);
void getnodfork(const short* tree, short* counts);
int assertree(const short* tree);
int comnod(int a, int b);

// --- removing nodes and taxa ----------------------------------------------------------------
void delnodz(short* tree, const short* marks);
void pruntaxa(short* tree, const char* flags);
void mkbush(short* tree);

// --- trees in the buffer ----------------------------------------------------------------------
int equal_tree(const short* a, const short* b);
short* gettre(int index);
void stortree(const short* tree);
void deletree(int index);

// --- binary working tree -----------------------------------------------------------------------
void initnet(int a, int b, int c);

// --- small helpers ------------------------------------------------------------------------------
// The ways of taking k of n items: exact up to 2^53, to a relative error
// near 1e-16 beyond (infinite past the largest double), in time independent
// of n; 0 when k is outside 0..n.
double combinatorial(int k, int n);
