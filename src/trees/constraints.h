// Topological constraints: positive and negative groups as matrices of 2-bit
// codes (1 outside, 2 inside, 3 floating), one slot per constraint, and one
// tree constraint; the commands "force" and "constrain"; the steps of the
// constraint pseudo-characters on a tree and the constraints a tree fails.
#pragma once
#include <cstdint>

// --- constraint definitions (arena, under consttag; constree and do_constraints in treebuf.h) ---
inline uint32_t** constmat = nullptr;     // nodz rows of poscells words: positive constraints
inline int constnum = 0;                  // positive constraints
inline int poscells = 0;                  // words per row of constmat
inline uint32_t mask_for_last = 0;        // slots in use of the last word of a constmat row
inline uint16_t* consteps = nullptr;      // steps of each positive constraint, last tree evaluated
inline uint32_t** upconstmat = nullptr;   // final sets of the positive pseudo-characters (condensing)
inline uint32_t** anticonstmat = nullptr; // nodz rows of anticells words: negative constraints
inline int anticonstnum = 0;              // negative constraints
inline int anticells = 0;                 // words per row of anticonstmat
inline uint16_t* anticonsteps = nullptr;  // steps of each negative constraint
inline int constreenum = 0;               // root entry of constree, 0 without a tree constraint
inline unsigned char* constbuf = nullptr; // per taxon, the codes of the constraint being built
inline unsigned char* forced_floaters = nullptr; // per taxon: bit 0 floats in positive, bit 1 in negative ones

void forcecom();
void constraincom();
void reportconst(int star);
void rdgroups(uint32_t*** cmat, int* count, int* width);
void softconst(int kind, int tree);
void rdtreeconst();
void display_constraint_parents(int node);
void constraint_steps(const short* tree, uint32_t** cmat, uint16_t* steps, int width, int up);
void canbenonmono(const short* tree, unsigned char* flags);
int num_failed_constraints(const short* tree);
void alloc_uppass_constmat();
void mark_constnodz_to_keep(short* tree, short* marks);
int mono_isok(short* tree);
