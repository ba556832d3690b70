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
    X(data, int, sector_incremental, 0)       /* the sector in force was made from the whole tree's current sets */ \
    X(data, int, whole_sets_current, 0)       /* anx's down sets and counters are those of a full evaluation */ \
    X(data, int, sector_terms, 0)             /* terminals of the sector last put back */ \
    X(data, int, sector_whole_tree, 0)        /* landmarks, self-weighting: the sector in force is searched on the whole tree */ \
    X(data, int, ntax_for_sl_n_lands, 0)      /* and its terminals */ \
    X(data, short*, sectree, nullptr)         /* the reduced tree; the search leaves its result here */ \
    X(data, short*, wholetree, nullptr)       /* the whole tree when the sector was made */ \
    X(data, short*, nodtosect, nullptr)       /* reduced node of each whole-tree node of the sector */ \
    X(data, unsigned char*, nodwaselected, nullptr) /* random sectors: bases chosen at this size */ \
    X(data, char*, ramwasat, nullptr)         /* low end of the arena that each sector goes back to */ \
    X(data, short*, constsectsize, nullptr)   /* constraint sectors: taxa of each group of the tree constraint */ \
    X(data, short*, constsectlast, nullptr)   /* and the highest-numbered of them */ \
    X(data, short*, realtreesize, nullptr)    /* taxa below each node of the tree searched */ \
    X(data, int, sankoff_asymmetric_entry_point, 0) /* constraint sectors under asymmetric costs: the group's node */ \
    X(data, short*, fake_hardconst_css_sank_asym, nullptr) /* and the tree constraint of its sector */ \
    X(data, short*, css_saved_hardconst, nullptr) /* the tree constraint it stands in for */ \
    X(data, char*, user_ss_insts, nullptr)    /* ss_maxrecurse blocks of SS_INSTS_SIZE: the instructions of each level */

VUK_STATE_BLOCK(SECTORS_STATE, sectors)

// --- the tracking chart ------------------------------------------------------------------------
// Made with each sector of a tracked search at the first level ("sectsch =
// track [ ... ]"), for the user's commands on the sector to read. Not data
// rows: the commands of the level, on a data set of their own, see them.
// The buffers are taken when data are read.
#define TRACKING_STATE(X, A) \
    X(state, int*, sectsch_tracking_chart, nullptr) /* per node of the whole tree (data numbering, internal nodes as renumbered in order), its node in the sector tree, -1 none */ \
    X(state, int, sectsch_tracking_limit, 0)  /* one past the highest node of the whole tree in the chart */ \
    X(state, short*, sectsch_tracking_tree, nullptr) /* the sector tree, in the numbering of the chart's entries */

VUK_STATE_BLOCK(TRACKING_STATE, tracking)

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
// Runs fn while the reduced data of the sector in force are the data set in
// force, as for user instructions (a level opened and closed around it), so
// that they can be sent as a data set of their own.
void with_sector_as_data(void (*fn)(void*), void* context);
double give_grand_overall_bestscore();    // "grandscore": -1 outside recursion
int give_true_real_actual_nt();           // "bigntax": the last taxon of the data read
// Inside the commands of a tracked sectorial search at the first level: the
// tracking chart (its entries in *limit) and the sector tree its entries
// refer to (terminals as the taxa of the level, root nt); null elsewhere.
const int* give_tracking_chart(int* limit);
const short* give_tracking_tree();
void initialize_autoset();

// The command's settings and the kinds of search on one tree (sectsch.cpp).
int set_ss_options();
void show_ss_options();
double random_ss(short* tree);
double const_ss(short* tree);
// The tables of constraint sectors for anx (evaluated): each group's taxa and
// its last taxon, the taxa below each node, and the groups to search (into
// *candidates; their number is returned).
int css_tables(short** candidates);
double serial_xss(short* tree);
double effect_serial_xss(short* tree, int do_tbr);
double run_diameter_ss(short* tree);
int make_diameter_selection();

// Sector building and searching (sector_build.cpp).
void sector_buffers();                    // the per-node tables of one sectorial search
int marknodz(short* list, int node, int mark, short* marks);
void copy_down_sets(int f, int x);        // node x takes the down sets of node f
int make_small_matrix(int b, int count);
// The constraint pseudo-characters of the rest of the tree around the sector
// based at b (rootlist: the k nodes of the path from b up to the root's child).
void constraint_sets_of_rest(int b, int k);
// The small data set made from the whole tree's current down sets and
// counters (whole_sets_current; one full evaluation when they are not): only
// the path's sets are computed, into the final cells, and under implied
// weighting the counters without the sector's and the path's steps are kept
// for fix_again_sector. Used through make_small_matrix for sectors that fit
// the separate node records.
int fix_small_matrix(int b, int count);
// Takes from the counters the steps at the sector's internal nodes and on
// the path from the base's parent to the root (children first).
void discount_steps_in_sector(int b);
// After an incremental sector was put back: a new sector tree gets its down
// sets and the path's anew (fix_again_sector, a = its terminals); an
// unchanged one has the base's sets and the counters put back.
void fix_again_sector(int a);
void sector_left_unchanged();
void create_reduced_tree(int b, int n);
// The tracking chart of the sector just made (list: its nodes below the
// base, length of them; whole: nodes of the whole tree).
void prepare_tracking_buffers(int whole, const short* list, int length);
void rezertree();
int minianal();
int arandsel(int size);
int aconstsel(int group);
// Under asymmetric costs a constraint sector is the whole tree but the
// outgroup: with a group, the sector's search keeps the groups from it up to
// the root (a temporary tree constraint on the reduced tree); with 0, the
// tree constraint in force before comes back.
void sank_asym_css_prepare_constraints(int group);
// Takes chunk bit off every node below v in the chunk marks (v keeps it),
// walking with stack.
void unmark_below(int v, uint64_t bit, short* stack);

// Sectors for parallel jobs (psectors.cpp). Each sector made is handed to the
// sender with its task, the whole tree's score minus the sector tree's (the
// whole score under extended implied weighting) and the sector tree's score,
// while its reduced data are in force; then it is put back unchanged. The
// tree is in data numbering and comes out as it went in.
using sector_sender = void (*)(int task, double offset, double initial);
// count random sectors of size taxa (at most half); to task `task`, or with
// -1 the i-th sector to task i.
void parallel_rss(short* tree, int count, int task, int size, sector_sender send);
// The diameter sector around node center (tree diagram numbering), to task 0.
void parallel_dss(short* tree, int center, int diameter, sector_sender send);
// The node sector of node (data numbering): the node's children as units,
// children with addtopsectmin to addtopsectmax immediate descendants opened
// in turn. Checks the node and the size; returns 1 + the number of units.
int get_parcss(const short* tree, int node);
// The node sector of node, on a random dichotomization of tree, to task 0.
void parallel_css(short* tree, int node, sector_sender send);
// Exclusive chunks of the tree cut n ways, each launched chunk (list: only
// those whose entry is set) to the next task; returns the tasks sent to.
int parallel_xss(short* tree, int n, const unsigned char* list, sector_sender send);
// The number of chunks the cut of tree `index` into n would launch; flag 0
// takes the serial even-size setting.
int calculate_sectors_to_launch(int index, int n, int flag);
