// Tree fusing: exchanges of groups with the same taxa between pairs of trees,
// each exchange scored incrementally from per-node subtree steps; the engine
// that runs rounds of fusing on a list of trees, and the fusing and
// hybridization settings that "tfuse" sets.
#pragma once
#include "search/strategy/strategy_state.h"

// The engine: fuses a list of *count trees (search numbering) for the given
// rounds; entries count .. count+rounds-1 of the list point to free slots for
// the trees made. Returns the best score; *count becomes the trees in the
// list. Scores, when given, hold the scores of the trees listed (NO_SCORE
// unknown), taken where a stop cuts a self-weighted scoring, and receive
// those of the list on return; a tree made whose scoring a stop cut is not
// kept.
double dofuse(int* count, short** list, int rounds, double target, double* scores = nullptr);
// The strict consensus of trees in search numbering (consensus/ sets it).
extern void (*strict_of_search_trees)(short** trees, short* result, int ntrees);
// Fuses donor B into recipient A (A changes); returns the exchanges made.
int fusetwotrees(short* A, const short* B);
// Fork counts (ladd), taxon counts (tnodsize) and representatives of the
// consensus of a pair; returns the end of the breadth-first node list.
int prepare_fuse_guide(const short* consensus, short* list, short* reps);
// Replaces in A the group of representative taxon rep by donor B's subtree below y.
void cladzert(int y, const short* B, short* A, const short* bsizes, int rep);
// Groups a fusing of A and B could exchange.
int test_number_of_fuses(const short* A, const short* B);
// Average exchangeable groups per 100 taxa over random pairs of the list.
double fuse_proportion(short* const* list, int n);
void treecopy(const short* from, short* to);
// 1 when tree `count` of the list equals none of trees 0 .. count-1.
int fuse_isnewtree(short* const* list, int count);
void mark_the_source(const short* tree);

// Scoring of one exchange: the score of A with its group at x replaced by B's group at y.
double fuseval(int x, const short* A, int y, const short* B);
// The same score by building the fused tree and evaluating it in full.
double full_fuseval(int x, const short* A, int y, const short* B);
// Makes the recipient (a) or donor (b) tables the ones the next fusing pass writes.
void select_fuse_tables(bool donor);
// Clears the terminals' entries of both sets of fusing tables.
void clear_fuse_terminals();
