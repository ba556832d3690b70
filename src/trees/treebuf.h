// The tree buffer: trees in memory, their groups, and the tree file in use.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int TREEGROUP_NAMESIZE = 32;

// --- tree buffer state ---------------------------------------------------------------
inline int trees_in_mem = 0;              // trees in the buffer; 0 when data are read
inline int maxtrees = 100;                // slots of the buffer; "hold"
inline int num_treegroups = 32;           // tree groups
inline int treegroupcells = 1;            // words of a tree's group bit set
inline int nextautotreegroup = 0;         // next automatic tree group
inline int autotreegroups = 1;            // new trees are grouped automatically
inline uint32_t* treegroup = nullptr;     // per tree, treegroupcells words (with the data)
inline char* treegroupname = nullptr;     // num_treegroups names of TREEGROUP_NAMESIZE bytes
inline uint32_t* treegroupdef = nullptr;  // defined groups (bit set)
inline FILE* treefile = nullptr;          // the open tree file; "tsave"
inline int tsavemode = 0;                 // 0 compact binary, nonzero text
inline int autosave_results = 0;          // seconds between automatic saves; 0 off
inline unsigned char nakedtree = 1;       // tree diagrams without node numbers; "naked"
inline int consttag = 0;                  // lock of the constraint definitions

// Tree-store state that the data set touches when it is built or erased.
struct shrink_rec {
    uint32_t* taxa;                       // taxon bit set, (nt+31)/32 words
    char* name;                           // Namesize bytes
    int32_t count;                        // taxa in the set
    int32_t active;                       // shown shrunken
    int32_t defined;                      // the record holds a group
};
inline int maxtxtsz = 128;                // bytes of a tree tag text
inline int have_vault = 0;                // a tree vault is set
inline int trees_in_vault = 0;
inline uint32_t* vault_treegroup = nullptr; // per vault tree, treegroupcells words
inline int16_t* constree = nullptr;       // constraint tree
inline int do_constraints = 0;
inline int nexshrink = 0;
inline int have_some_shrinks = 0;
inline shrink_rec* tshrink = nullptr;     // nodz shrink records, with the data
inline int allow_shrinkings = 1;          // shrink records are allocated with the data
inline int16_t* treescopelist = nullptr;  // maxtrees entries, all 1
inline int taxonomic_outgroup = -1;
inline int automate_taxonomic_rooting = 0;
inline int txtdatin = 0;                  // tree tags held
inline char treefilename[256];            // name of the open tree file
inline int saved_trees_count = 0;         // trees saved to the open tree file

inline bool treegroup_available() { return treegroup && treegroupname && treegroupdef; }
inline uint32_t* treegroup_of(int tree) { return treegroup + tree * treegroupcells; }
inline char* treegroupname_of(int g) { return treegroupname + g * TREEGROUP_NAMESIZE; }

int reset_maxtrees(int newmax, int verbose);
void close_tags_as_svg();
void reset_nodmsg();
void allocate_shrinkthenod();
void initmultvaltree();
void set_taxonomy(int flag);
void randomlist(int n, uint16_t* list, int first, int flags);
const char* taxname_out(int taxon);
int16_t* gettre(int tree);
