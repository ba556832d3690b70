// The search engine's services that the strategies call, declared here only
// until the engine (packing, Wagner trees, swappers, trees in memory, status
// line) lands; then this file and its stand-ins go and the engine's own
// headers take their place.
#pragma once

// --- search state read and written by the strategies ---------------------------------------------
inline int curalg = 0;                    // algorithm on the status line: 0 WAG, 1 SPR, 2 TBR
inline int xreports = 0;                  // status reports on
inline int real_maxtrees = 0;             // maxtrees when the search started
inline double startscore = 0;             // best score of the trees in memory at the start
inline double ref_sl_score = -1;          // score handed to the next full_store_tree
inline int now_being_swapped = -1;        // tree bbreak swaps, -1 none
inline int cutswapis = 0;                 // where bbreak stopped
inline double suboptimal_limit = 0;       // score + suboptimal of the best tree
inline int use_constraints = 0;           // constraints in force
inline int collapse_level = 0;            // collapsing rule of the search

void wagner(short* tree, int seed);
void schgettree(const short* tree);
int full_store_tree(short* tree, int slot);
int check_if_nutree(short* tree, int slot);
void report_search_status(int forced, double score);
void quick_clean_mem_trees(double best);
double clean_mem_trees(const char* word);
void put_in_autotreegroups(int first, int end, const char* name);
const char* give_numrearrangs();
void set_late_plandsch_errmarg();
void calculate_curlanderror(int report, int flag);
unsigned chkseed(unsigned* seeds, int n, unsigned seed);
const char* treescoretxt(double score);
void sl_report_tbr_params();
void subcollawarn();
