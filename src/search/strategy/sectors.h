// Sectorial searches: the command "sectsch", the sectors of a tree (random,
// exclusive, around a node) and their search, and the recursion state
// restored by the error clean-up.
#pragma once
#include "shell/shell_state.h"
#include "search/strategy/strategy_state.h"


// --- the sector in force --------------------------------------------------------------------
inline int below_was = 0;                 // the sector's base node in the whole tree
inline int zert_to = 0;                   // the node the base hangs from
inline int placed_base = 0;               // the node hung from zert_to when the sector went back
inline int expected_ntax = 0;             // terminals the selection expects
inline int sector_runs_insts = 0;         // the sector is searched by user instructions
inline double minianal_score_gain = 0;    // score of the sector tree before its search minus after
inline short* sectree = nullptr;          // the reduced tree; the search leaves its result here
inline short* wholetree = nullptr;        // the whole tree when the sector was made
inline short* nodtosect = nullptr;        // reduced node of each whole-tree node of the sector
inline unsigned char* nodwaselected = nullptr; // random sectors: bases chosen at this size
inline char* ramwasat = nullptr;          // low end of the arena that each sector goes back to
inline short* constsectsize = nullptr;    // constraint sectors: taxa of each group of the tree constraint
inline short* constsectlast = nullptr;    // and the highest-numbered of them
inline short* realtreesize = nullptr;     // taxa below each node of the tree searched

void strategy_startup();
void sectschcom();
void fake_cmd_loop_for_ss(const char* text);
void reset_pre_recurse_status();
void prepare_ss_recursive_mem();
void initialize_autoset();
void ban_commands_from_ss_recursion();
void wipe_xmulttag();

// The command's settings and the kinds of search on one tree (sectsch.cpp).
int set_ss_options();
void show_ss_options();
double random_ss(short* tree);
double const_ss(short* tree);
double serial_xss(short* tree);
double effect_serial_xss(short* tree, int do_tbr);
double run_diameter_ss(short* tree);

// Sector building and searching (sector_build.cpp).
void sector_buffers();                    // the per-node tables of one sectorial search
int marknodz(short* list, int node, int mark, short* marks);
void copy_down_sets(int f, int x);        // node x takes the down sets of node f
int make_small_matrix(int b, int count);
void create_reduced_tree(int b, int n);
void rezertree();
int minianal();
int arandsel(int size);
int aconstsel(int group);
