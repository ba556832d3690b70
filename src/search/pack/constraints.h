// Topological constraints during searches: positive and negative groups as
// 2-bit pseudo-characters (sixteen to a word) with a Fitch down pass and a
// step count per group, and the tree constraint as fixed nodes of the tree.
#pragma once
#include "search/pack/schdata.h"
#include <cstdint>

// --- search constraint state (search memory) -----------------------------------------------
inline int use_matconstraints = 0;        // constraint pseudo-characters in force
inline int use_treeconstraints = 0;       // tree constraint in force
inline int use_constraints = 0;           // either
inline int cncpos = 0;                    // words of the positive pseudo-characters
inline int cncneg = 0;                    // words of the negative pseudo-characters
inline int numcpos = 0;                   // positive groups packed
inline int numcneg = 0;                   // negative groups packed
inline node_sets_rec* cpempos = nullptr;  // per node, positive pseudo-character sets
inline node_sets_rec* cpemneg = nullptr;  // per node, negative pseudo-character sets
inline node_sets_rec* cpemposis = nullptr; // the permanent positive sets
inline node_sets_rec* cpemnegis = nullptr; // the permanent negative sets
inline int32_t* cpossteps = nullptr;      // steps of each positive group on the tree being swapped
inline int32_t* cnegsteps = nullptr;      // steps of each negative group
inline uint32_t* cnegsinglesets = nullptr; // per word: states seen in at least one added taxon
inline uint32_t* cnegsets = nullptr;      // per word: states seen in at least two
inline uint32_t* cneginfomsk = nullptr;   // per word: fields insertions are checked against
inline uint32_t schmask_for_last = 0;     // used fields of the last positive word
inline uint32_t last_infomsk = 0;         // used fields of the last negative word
inline short* hardconst = nullptr;        // tree constraint in force, search numbering (hinod)
inline short* hardconstis = nullptr;      // the permanent one
inline short* perthardconst = nullptr;    // a temporary one (strict consensus of two trees)
inline short* secconst = nullptr;         // one for a sector (ntax)
inline short* constsz = nullptr;          // per group: taxa (already added)
inline short* constlast = nullptr;        // per group: one of its taxa
inline short* nodeisfix = nullptr;        // per node: holds a group of the tree constraint
inline short* bufnodeisfix = nullptr;     // saved copy
inline short* wagsz = nullptr;            // taxa below each node of a Wagner tree being built

void pack_constraints();
int repack_consts(uint32_t** matrix, int count, int rowwords, node_sets_rec** sets, int* words, int* groups,
                  uint32_t** informative, bool positive);
void repack_treeconsts();
void chk_constraint_coherence();
void prepare_constraints(short* tree);
void mark_fixed_nodes();
int do_constraints_on_clip(int s, int c, int* limit);
void do_constraints_on_unclip(int x, int c, int flag);
int do_constraints_on_clip_for_sl(int s, int c, int* limit);
void do_constraints_on_unclip_for_sl(int x, int c, int flag);
void creoptimize(int x, int stop, int count, node_sets_rec* sets);
int isavalidpos(int c, int t);
int givemenode(int t);
void init_matconsts(int count, node_sets_rec* sets, int32_t* steps, uint32_t* sets2, uint32_t* singles);
void init_treeconsts();
void check_addition_sequence();
void pseudo_full_passes(int count, node_sets_rec* sets, int32_t* steps, int listed);
