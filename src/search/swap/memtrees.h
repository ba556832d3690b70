// Trees in memory during a search: canonical renumbering with collapsed
// branches marked, hash chains, storing without duplicates, cleaning the tree
// buffer; and the binary-tree operations the search uses.
#pragma once
#include "search/swap/swap_state.h"

constexpr int COLLAPSED = 0x8000;         // bit of an entry: the branch below the node is collapsed

int nodreset(short* tree, short* support);
int equal_trees(const short* a, const short* b);
int full_store_tree(short* tree, int slot);
void unlink_tree_record(int slot);   // takes a slot's record out of its hash chain, if it is in one
int check_if_nutree(short* tree, int slot);
short* schgettree(const short* stored);
const char* treescoretxt(double score);
double clean_mem_trees(const char* label);
void quick_clean_mem_trees(double best);
void put_in_autotreegroups(int first, int end, const char* name);
void empty_hash_chains();
void rebuild_hash_chains();
void link_tree_record(int slot, int bucket);

void binmksis(const short* tree);
int binoptlist(const short* tree, short* list);
int isbintree(const short* tree);
int dichotomize_tree(short* tree, int seed, int reroot_flag, int quiet);
