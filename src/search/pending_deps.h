// Declarations of the weighting settings that the search engine reads, kept
// here only until the optimization subsystem lands; then this file goes and
// its own headers take its place.
#pragma once
#include "data/data.h"
#include "optim/weights.h"
#include "search/strategy/sectors.h"
#include "trees/treebuf.h"
#include <cstdint>

// --- weighting (pending) -------------------------------------------------------------------
struct weighting_set_rec {
    uint32_t set_weight;          // summed weight N of the set's characters
    uint32_t weighted_range;      // summed (maximum - minimum steps) x weight
    double* user_fit_table;       // the set's table under a user weighting function
    double base_homoplasy;        // homoplasy outside the packed characters, full data
    double preclip_homoplasy;     // the set on the unclipped tree
    double preclip_score;
    double sector_base_homoplasy; // homoplasy outside a sector's reduced data
    double set_homoplasy;         // the set on the current tree
    double set_score;
    double check_homoplasy;       // working copies of one check
    double check_score;
    double set_k;                 // per-character concavities
    double set_factor;
    int32_t checker_stamp;        // xdozolf_updated when the working copies were opened
};
inline double* fitf = nullptr;            // fit tables of the searches (with bassteps offset)
inline int globmaxh = 0;                  // entries of each fit table
inline double* userdef_fitf = nullptr;    // user fit table
inline int userdef_fit_size = 0;
inline int xdozolf_stat = 0;              // extended implied weighting on
inline double xdozolf_eqsteps = 0;
inline double xdozolf_user_factor = 1.0;
inline double xdozolf_factor = 0;         // cost of one step of a constant-weight character
inline int* xdozolf_fixwt_user = nullptr; // per character: constant weight
inline int* xdozolf_isinset_user = nullptr; // per character: user's weighting set, -1 none
inline int* xdozolf_isinset_true = nullptr; // per character: set in force, -1 none
inline int* xdozolf_matchsets = nullptr;  // per user set: its set in force, -1 none
inline weighting_set_rec* xdozolf_setlist = nullptr;
inline int xdozolf_numsets = 0;
inline int xdozolf_numpacksets = 0;       // sets in force in the packed data
inline int xdozolf_non_landsets = 0;
inline double* multik_userk = nullptr;    // per character k, negative = use K
inline unsigned char doautowt = 0;        // self-weighting on (never switched on yet)

void check_validity_of_weighting_func();
void warn_about_all_wts_constant();
void find_number_of_active_sets();
void multik_check_set_coherence();
void calculate_all_kas();
void multik_fitalloc(double** table, int c, double** difftable);
void multiset_fitalloc();
void set_all_wtsets_to_zero();


// --- collapsing rules and swap-collapsing (pending) -------------------------------------------
inline int swapcollapse = 0;              // 0 off, 1 collapsing, 2 Bremer
inline short* swapcollapse_suprt = nullptr; // per search node: 1 kept, 0 destroyed
inline signed char* swapcollapse_exlist = nullptr; // per search node: exclusion counts
inline double* global_bremer_value = nullptr; // per node, allocated by the caller
inline double* global_RFD_value = nullptr;    // per node, allocated by the caller
inline int store_swaps_for_bremer = 0;    // the next swap records Bremer differences
int current_collapsing_rule();
void quick_auto_suboptimal();
