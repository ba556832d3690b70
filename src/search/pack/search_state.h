// The search bracket's shared state: packed data tags and end of search.
#pragma once

// --- search state ------------------------------------------------------------------------
inline int schtag = 0;                    // lock of the search buffers
inline int packtag = 0;                   // packed data are current
inline int use_alt_bit_searches = 2;
inline double suboptimal = 0;             // "subopt"
inline double relative_suboptimal = 0;
inline int skip_pack_one = 0;
inline int have_asymmetric = 0;           // some packed step matrix is asymmetric
inline int track_asym_indcosts = 0;       // costs of asymmetric characters tracked per node; "costs &"

void end_of_search();
void real_wt_reset();
void autosave_the_results();
int get_time_string();
void prepare_swap_collapse();
