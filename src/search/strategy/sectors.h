// Sectorial searches: the command "sectsch", the sectors of a tree (random,
// exclusive, around a node) and their search, and the recursion state
// restored by the error clean-up.
#pragma once
#include "shell/shell_state.h"
#include "search/strategy/strategy_state.h"


// --- the sector in force ---------------------------------------------------------------------
// Data rows: they point into the search memory and describe the sector of the
// search running, so a recursion level saves them with the data set.
#define SECTORS_STATE(X, A) \
    X(data, int, below_was, 0)                /* the sector's base node in the whole tree */ \
    X(data, int, zert_to, 0)                  /* the node the base hangs from */ \
    X(data, int, placed_base, 0)              /* the node hung from zert_to when the sector went back */ \
    X(data, int, expected_ntax, 0)            /* terminals the selection expects */ \
    X(data, int, sector_runs_insts, 0)        /* the sector is searched by user instructions */ \
    X(data, double, minianal_score_gain, 0)   /* score of the sector tree before its search minus after */ \
    X(data, short*, sectree, nullptr)         /* the reduced tree; the search leaves its result here */ \
    X(data, short*, wholetree, nullptr)       /* the whole tree when the sector was made */ \
    X(data, short*, nodtosect, nullptr)       /* reduced node of each whole-tree node of the sector */ \
    X(data, unsigned char*, nodwaselected, nullptr) /* random sectors: bases chosen at this size */ \
    X(data, char*, ramwasat, nullptr)         /* low end of the arena that each sector goes back to */ \
    X(data, short*, constsectsize, nullptr)   /* constraint sectors: taxa of each group of the tree constraint */ \
    X(data, short*, constsectlast, nullptr)   /* and the highest-numbered of them */ \
    X(data, short*, realtreesize, nullptr)    /* taxa below each node of the tree searched */ \
    X(data, char*, user_ss_insts, nullptr)    /* ss_maxrecurse blocks of SS_INSTS_SIZE: the instructions of each level */

VUK_STATE_BLOCK(SECTORS_STATE, sectors)

// A block of instructions for sectors: 1023 characters, ';', the block end and a zero.
constexpr int SS_INSTS_TEXT = 1023;
constexpr int SS_INSTS_SIZE = SS_INSTS_TEXT + 3;

void strategy_startup();
void sectschcom();
void fake_cmd_loop_for_ss(const char* text);
void prepare_ss_recursive_mem();

// User instructions (recursion.cpp). run_sector_instructions runs the block
// of the current level on the sector in force as a data set of its own and
// returns 1 when sectree took a different tree; store_pre_recurse_status and
// reset_pre_recurse_status open and close that level.
int run_sector_instructions();
double store_pre_recurse_status();
int reset_pre_recurse_status();
double give_grand_overall_bestscore();    // "grandscore": -1 outside recursion
int give_true_real_actual_nt();           // "bigntax": the last taxon of the data read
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
// The constraint pseudo-characters of the rest of the tree around the sector
// based at b (rootlist: the k nodes of the path from b up to the root's child).
void constraint_sets_of_rest(int b, int k);
void create_reduced_tree(int b, int n);
void rezertree();
int minianal();
int arandsel(int size);
int aconstsel(int group);
// Takes chunk bit off every node below v in the chunk marks (v keeps it),
// walking with stack.
void unmark_below(int v, uint64_t bit, short* stack);
