// The tree buffer: trees in memory with their duplicate-check records and tree
// groups, the tree vault kept in the same rows, and resizing in the arena.
#pragma once
#include "trees/trees_state.h"
#include <cstdint>
#include <vector>

constexpr int TREEGROUP_NAMESIZE = 32;
constexpr int TREECHK_BUCKETS = 128;

struct treechk_rec {
    double score;                         // filled by the move checker of the searches
    short* tree;                          // the slot's tree row
    treechk_rec* next;                    // next record in the same hash bucket
    treechk_rec* prev;                    // previous record in the bucket
    int bucket;                           // hash bucket, 0-127
};

// --- state of the shrink, constraint and taxonomy modules, read with the data ---------------
struct shrink_rec {
    uint32_t* taxa;                       // taxon bit set, (nt+31)/32 words
    char* name;                           // Namesize bytes
    int32_t count;                        // taxa in the set
    int32_t active;                       // shown shrunken
    int32_t defined;                      // the record holds a group
};

inline bool treegroup_available() { return treegroup && treegroupname && treegroupdef; }
inline uint32_t* treegroup_of(int tree) { return treegroup + tree * treegroupcells; }
inline char* treegroupname_of(int g) { return treegroupname + g * TREEGROUP_NAMESIZE; }
void trees_startup();
void keepcom();                           // "keep N": the first N trees stay
// One tree more in the buffer (grown by ten slots when full and grow is set),
// in a new automatic group named name when one is given.
void trinc(const char* name, int grow);
void assigntgroups(const char* name, int first, int end); // trees first..end-1 form a new automatic group
void notreeerror();                       // "Tree(s) are required"
void isatree(long n);                     // "Must give tree number", "Tree number N ?"
void isanod(long node, long tree);
void clear_tree_groups(int slot);

int reset_maxtrees(int newmax, int report);
bool tree_space_fits(int n);              // whether reset_maxtrees(n, 0) would find room; changes nothing
// A buffer of no slots, for a data set whose arena has no room for one: the
// block's records, group words and scope lists without tree rows, locked
// under datatag, so that every command finds a full buffer.
void empty_tree_buffer();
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

// The constraints lie above the data and the names, so laying those out again
// releases them: their rows of the taxa (the rows of internal nodes are
// recomputed for every tree) and the constraint tree are kept aside meanwhile.
struct kept_constraints {
    bool had = false;
    std::vector<uint32_t> pos, neg;
    std::vector<short> tree;
    void save();                          // before the blocks below are released
    void restore();                       // allocates and locks them again at the low end
};
// The trees in memory, copied outside the arena (which the commands run in
// between may reset or a search may rearrange); restore() puts them back.
struct saved_mem_trees {
    std::vector<short> rows;
    int count = 0;
    void save();
    void restore() const;
};
// The trees in memory with their tree groups (each tree's group words, the
// groups defined, their names and the next automatic group): what a command
// that rearranges, drops or adds trees before it is refused puts back.
struct saved_tree_buffer {
    saved_mem_trees trees;
    std::vector<uint32_t> groups, defined;
    std::vector<char> names;
    int next_auto = 0;
    void save();
    void restore() const;
};
void holdcom();
void tvaultcom();
