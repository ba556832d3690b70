// Taxon bit sets per node of a tree and the table of groups collected from a
// list of trees: the machinery every consensus, support and comparison
// operation builds on. A calculation takes both arena marks, completes the
// exclusions, allocates the tables, adds the groups of each tree, forms the
// result tree from the qualifying groups and resets the arena.
#pragma once
#include <cstdint>

// One entry of the group table; its bit set is the row of the same index in gsbits.
struct group_rec {
    int16_t size;                         // taxa in the group
    int32_t count;                        // summed rule marks of the nodes holding it
    uint8_t pending;                      // not yet counted for the tree being read
    int16_t first;                        // first non-zero word of the set (bitwords when none)
    int16_t last;                         // last non-zero word (0 when none)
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
inline int gsnum = 0;                     // groups stored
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
