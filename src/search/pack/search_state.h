// The search bracket's shared state: packed data tags and end of search.
#pragma once

// --- search state ------------------------------------------------------------------------
inline int schtag = 0;                    // lock of the search buffers
inline int packtag = 0;                   // packed data are current
inline int use_alt_bit_searches = 2;
inline int suboptimal = 0;                // "subopt"
inline int relative_suboptimal = 0;
inline int skip_pack_one = 0;
inline double overall_bestscore = -1.0;   // best score of the running search; -1 none
inline int no_reports_yet = 1;            // the status header is still to be written
inline int current_treenum = 0;           // tree shown on the status line
inline int current_replication = 0;       // replication shown on the status line; negative none

void end_of_search();
void real_wt_reset();
void autosave_the_results();
void reaffirm_packed_trees();
int get_time_string();
