// The search bracket's shared state: packed data tags and end of search.
#pragma once
#include <cstdint>

// --- search state ------------------------------------------------------------------------
inline int schtag = 0;                    // lock of the search buffers
inline int packtag = 0;                   // packed data are current
inline int use_alt_bit_searches = 2;
inline int suboptimal = 0;                // "subopt"
inline int relative_suboptimal = 0;
inline int skip_pack_one = 0;
inline int hinod = 0;                     // node slots in search numbering
inline short* gotopack = nullptr;         // per taxon its search number
inline double overall_bestscore = -1.0;   // best score of the running search; -1 none
inline int no_reports_yet = 1;            // the status header is still to be written
inline int current_treenum = 0;           // tree shown on the status line
inline int current_replication = 0;       // replication shown on the status line; negative none

void end_of_search();
void real_wt_reset();
void autosave_the_results();

int basic_steps();
void set_all_charcodes();
const uint32_t* recode_cstree(const struct charcode_rec* rec);
void pack_one_tree(short* tree);
void unpack_one_tree(short* tree, short* marks);
void unpack_one_tree_for_swap_bremer(short* tree, const double* from, double* to);
double schoptimize(short* tree, int mode);
void reaffirm_packed_trees();
int get_time_string();
