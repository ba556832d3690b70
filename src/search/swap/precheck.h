// The search bracket: preparation before the search commands (precheck) and
// the return to the state outside searches after every command
// (end_of_search); per-replication seeds, "subopt", temporary tree
// constraints, rerooting of search trees and the rearrangement counters.
#pragma once
#include "search/swap/swap_state.h"
#include "shell/commands.h"
#include <cstdint>

void swap_startup();
void precheck(const command_rec& row, int character);
void end_of_search();
// Called by each search command once it has read its options, just before it
// searches: words left on its line refuse it here. An error before this call
// gives back the trees in memory (with their groups) as the command found
// them, before the preparation rooted, resolved and cleaned them; after it,
// the trees stay as the search leaves them.
void search_begins();
// The node-cluster size as the command found it, before its preparation
// lowered it to the number of active taxa.
int clustersize_as_found();
void init_clustersize();
void get_slopy_seeds();                   // "rseed :" (consumes the ':')
void chkseed(uint32_t* seeds, int n, uint32_t* seed);
void suboptcom();
void subcollawarn();
void make_space_for_temp_constraints();
void create_temporary_constraints(const short* t1, const short* t2);
void a_tight_strict(const short* const* trees, short* output);
void reset_constraints();
void setrootforfuse(int t, short* tree);
void fix_outgroup(int t);
void switch_pems(int t);
double last_tcount();
void show_numrearrangs();
void isaconstsch();
// Gives back the trees a search emptying the buffer set aside, when it is refused before it searches.
void restore_emptied_trees();
void dodot();
void count_rearrangements(int64_t n);
