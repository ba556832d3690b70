// The tree buffer: trees in memory with their duplicate-check records and tree
// groups, the tree vault kept in the same rows, and resizing in the arena.
#pragma once
#include <cstdint>

constexpr int TREEGROUP_NAMESIZE = 32;
constexpr int TREECHK_BUCKETS = 128;

struct treechk_rec {
    double score;                         // filled by the move checker of the searches
    short* tree;                          // the slot's tree row
    treechk_rec* next;                    // next record in the same hash bucket
    treechk_rec* prev;                    // previous record in the bucket
    int bucket;                           // hash bucket, 0-127
};

// --- tree buffer state ---------------------------------------------------------------
inline short** mem_tree = nullptr;        // per slot its tree row (rows follow the pointers); with the data
inline int trees_in_mem = 0;              // trees in slots 0..trees_in_mem-1; 0 when data are read
inline int maxtrees = 100;                // slots usable; "hold"
inline int realmaxtrees = 100;            // slots allocated; set with every allocation
inline treechk_rec* treechk = nullptr;    // per slot its duplicate-check record
inline treechk_rec* treechklist = nullptr; // heads of the 128 hash buckets
inline int num_treegroups = 32;           // tree groups
inline int treegroupcells = 1;            // words of a tree's group bit set
inline int nextautotreegroup = 0;         // next automatic tree group; 0 when data are erased
inline int autotreegroups = 1;            // new trees are grouped automatically; "tgroup"
inline uint32_t* treegroup = nullptr;     // per slot treegroupcells words (bit g: in group g)
inline char* treegroupname = nullptr;     // num_treegroups names of TREEGROUP_NAMESIZE bytes
inline uint32_t* treegroupdef = nullptr;  // defined groups (bit set)
inline short* treescopelist = nullptr;    // maxtrees entries, all 1; with the buffer
inline int recalctree = 0;                // the set or order of trees changed (SVG layout)
inline int allow_hold_changes = 0;        // resizing allowed inside sectors or resampling

// --- the vault: rows 0..V-1 of the same storage ------------------------------------------
inline int have_vault = 0;                // a vault is set; cleared with the data
inline int max_vault_trees = 0;           // V
inline int trees_in_vault = 0;            // trees held by the vault
inline short** vault_tree = nullptr;      // first of the V+N slot pointers
inline uint32_t* vault_treegroup = nullptr; // group words of the vault's slots
inline treechk_rec* prevault_treechk = nullptr; // first of the V+N check records
inline short* vtree = nullptr;            // the vault tree being written by savevaultree

// --- state of the shrink, constraint and taxonomy modules, read with the data ---------------
struct shrink_rec {
    uint32_t* taxa;                       // taxon bit set, (nt+31)/32 words
    char* name;                           // Namesize bytes
    int32_t count;                        // taxa in the set
    int32_t active;                       // shown shrunken
    int32_t defined;                      // the record holds a group
};
inline shrink_rec* tshrink = nullptr;     // nodz shrink records, with the data
inline int allow_shrinkings = 1;          // shrink records are allocated with the data
inline int nexshrink = 0;                 // shrink records in use
inline int have_some_shrinks = 0;         // shrunken groups are drawn as one row; "tshrink"
inline short* constree = nullptr;         // constraint tree
inline int do_constraints = 0;            // searches follow the constraints
inline int taxonomic_outgroup = -1;       // outgroup taken from the taxonomy
inline int automate_taxonomic_rooting = 0;

inline bool treegroup_available() { return treegroup && treegroupname && treegroupdef; }
inline uint32_t* treegroup_of(int tree) { return treegroup + tree * treegroupcells; }
inline char* treegroupname_of(int g) { return treegroupname + g * TREEGROUP_NAMESIZE; }
void clear_tree_groups(int slot);

int reset_maxtrees(int newmax, int report);
void reset_tree_order();
void randomize_tree_order(int seed);
void effect_tree_choice(const signed char* flags);
void fullerr();
void grow_for_reading();
void vault_the_trees(int n, int v);
void unvault_the_trees();
void ttovault(int v, int t);
void vaulttot(int v, int t);
void savevaultree(int node);
char* move_charnames_up(long offset);
char* move_charnames_down(char* oldend);
void holdcom();
void tvaultcom();
