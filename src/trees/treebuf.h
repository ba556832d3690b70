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
inline unsigned char linux_trees = 1;     // plain characters instead of box drawing; "lintrees"
inline int consttag = 0;                  // lock of the constraint definitions
inline int allow_hold_changes = 0;        // the buffer may be resized during resampling or sector recursion

inline bool treegroup_available() { return treegroup && treegroupname && treegroupdef; }
inline uint32_t* treegroup_of(int tree) { return treegroup + tree * treegroupcells; }
inline char* treegroupname_of(int g) { return treegroupname + g * TREEGROUP_NAMESIZE; }

int reset_maxtrees(int newmax, int verbose);
void close_tags_as_svg();
void reset_nodmsg();
