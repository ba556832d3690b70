// The search bracket: preparation before the search commands (precheck) and
// the return to the state outside searches after every command
// (end_of_search); per-replication seeds, "subopt", temporary tree
// constraints, rerooting of search trees and the rearrangement counters.
#pragma once
#include "shell/commands.h"
#include <cstdint>

// --- search bracket state -----------------------------------------------------------------
inline unsigned seed_step = 0;            // seed increase per replication, 0 = compare seeds; "rseed :"
inline double overall_bestscore = -1;     // best score of the current search, -1 none
inline int real_maxtrees = 100;           // the user's maxtrees while a search lowers it
inline int64_t acceprearrangs = 0;        // rearrangements accepted
inline int64_t numrearrangs = 0;          // rearrangements examined, below 1,000,000,000
inline int64_t bigrearrangs = 0;          // billions of rearrangements examined
inline int sub_replication = -1;
inline int xmulting = 0;                  // "xmult" runs
inline double last_record = 0;            // time of the last status record
inline int no_reports_yet = 1;            // the status header is still to be written
inline int autoxmulting = 0;
inline int perturbating = 0;              // a perturbation (ratchet, drift) runs
inline int emulating_tradrat = 0;         // the traditional ratchet is emulated
inline double suboptimal_limit = 0;       // current bound for keeping trees
inline int current_replication = -1;      // replication of the drivers, negative none
inline int current_treenum = 0;           // tree being swapped
inline int curalg = 0;                    // algorithm shown in the status line
inline int wagner_percentage = 0;         // progress of a Wagner tree being built
inline int saved_use_constraints = 0;     // constraint flags around temporary constraints
inline int saved_use_treeconstraints = 0;
inline int out_of_new_ienumcom = 0;       // the implicit enumeration used search memory of its own

void swap_startup();
void precheck(const command_rec& row, int character);
void end_of_search();
void init_clustersize();
void get_slopy_seeds();                   // "rseed :" (consumes the ':')
void chkseed(uint32_t* seeds, int n, uint32_t* seed);
void suboptcom();
void set_suboptimal_limit(double score);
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
void dodot();
void count_rearrangements(int64_t n);
