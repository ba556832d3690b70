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
// What else the preparation of a search changes: the seeds (a landmark search
// draws one when none is set), a fractional suboptimal value truncated, the
// node-cluster size lowered to the number of active taxa, the rearrangement
// counts of the last search, which scripts read, and what the landmark
// preparation sets.
struct search_preparation {
    uint32_t seed = 0;
    int user_seed = 0, land_seed = 0;
    int cluster = 0;
    double subopt = 0;
    int64_t accepted = 0, big = 0, rearrangements = 0;
    void keep();
    void put_back() const;
};
// The settings that the options of the search commands set, copied by the
// strategies, which install these at start-up: kept as a search command read
// from its input is prepared, put back when the command is refused before it
// searched (before it began, or after it began while the trees in memory are
// as the search found them: nothing was stored or changed), dropped when it
// ends otherwise.
struct search_options_copy_hooks {
    void (*keep)() = nullptr;
    void (*put_back)() = nullptr;
    void (*drop)() = nullptr;
};
extern search_options_copy_hooks search_options_hooks;
// For a command that runs blocks of search commands for its own work
// ("resample", "qnelsen"), once it has read its options: the settings as the
// bracket found the command (as they are now when it kept none), which the
// command puts back itself when a command of its block fails and refuses it
// whole; the bracket's own copy, trees included, is dropped (the searches of
// the block are searches of their own, and the command keeps its trees).
search_preparation take_search_preparation();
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
