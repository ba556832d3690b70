// State of the search module shared by the passes, the checkers, the builders,
// the swappers and the move checkers.
#pragma once
#include <cstdint>

struct good_dest_rec;

using move_checker_fn = int (*)(good_dest_rec* end, good_dest_rec* best, int clip, int rooting, int sister);

// --- search module state ----------------------------------------------------------------
inline short* sch_curtree = nullptr;      // ancestor array being searched
inline int sch_tbring = 0;                // TBR clipping in progress: clipped subtree read through its up sets
inline unsigned char sch_applying_move = 0; // a move checker has a move applied
inline double swap_tolerance = 0;         // added to a clip cost to give the bound of acceptable insertions
inline double best_insert_cost = 0;       // cheapest insertion cost found so far
inline int store_without_dupcheck = 0;    // trees stored without the duplicate check (implicit enumeration)
inline int numclusters = 0;               // node clusters in use
inline unsigned char tally_from_up_set = 0; // tally_char_steps_between reads its node's up sets
inline move_checker_fn move_checker = nullptr; // what a swapper calls with its destinations
