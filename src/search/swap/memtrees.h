// Trees in memory during a search: canonical renumbering with collapsed
// branches marked, hash chains, storing without duplicates, cleaning the tree
// buffer. The binary-tree operations and the score text come from the packing
// (bintrees.h, status.h).
#pragma once
#include "search/pack/bintrees.h"
#include "search/pack/status.h"
#include "search/swap/swap_state.h"

int nodreset(short* tree, short* support);
int equal_trees(const short* a, const short* b);
int full_store_tree(short* tree, int slot);
void unlink_tree_record(int slot);   // takes a slot's record out of its hash chain, if it is in one
int check_if_nutree(short* tree, int slot);
// Stores the tree of slot from (at or above trees_in_mem) at trees_in_mem
// with its stored score and collapsed nodes, scoring nothing: for a stop
// under self-weighting, where a scoring may take minutes. 0 for a tree equal
// to one in memory (not stored).
int restore_stored_tree(int from);
short* schgettree(const short* stored);
double clean_mem_trees(const char* label);
// The same, giving also in own_best the best score of the trees from slot
// own_from on as they were scored (NO_SCORE for none), those kept and those
// the cleaning drops: a search that adds trees of its own beside trees held
// before it reports the best of its own.
double clean_mem_trees(const char* label, int own_from, double* own_best);
// The best of the scores the trees in slots from on were stored with (each
// exact: a scoring a stop cut is never stored); NO_SCORE for no tree. What a
// search reports as its best when it keeps its trees without scoring them
// again: a swap that a stop cut may have stored trees better than the score
// it returned.
double best_stored_score(int from = 0);
// Whether a tree in memory was stored with the score s (as score_same tells).
bool score_is_kept(double s);
// Scores every tree in memory again, keeps each score with its tree and
// returns the best (NO_SCORE for none): what a search that keeps all its
// trees reports as its best, when some were stored without a score (trees
// changed in place, or left as the search found them). Under self-weighting a
// stop cuts every scoring (one may take minutes): after a stop nothing is
// scored, the trees keep the scores they were stored with, and the best of
// those is returned (known, the best score the search itself found, only when
// no kept tree's score is known).
double rescore_kept_trees(double known);
void quick_clean_mem_trees(double best);
void put_in_autotreegroups(int first, int end, const char* name);
void empty_hash_chains();
void rebuild_hash_chains();
void link_tree_record(int slot, int bucket);
// Under self-weighting, for a search that keeps the trees it found in memory
// and scores them itself: the scores of those in slots from to end - 1 are
// unknown (NO_SCORE) until it scores them, and a stop may leave some unknown.
void forget_tree_scores(int from, int end);
// After a stopped self-weighted search that left some trees of memory
// unscored: a note naming them (their scores, NO_SCORE, are unknown).
void note_unscored_trees();
