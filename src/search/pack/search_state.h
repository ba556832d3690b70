// The search bracket's shared state: packed data tags and end of search.
#pragma once

// --- search state ------------------------------------------------------------------------
inline int schtag = 0;                    // lock of the search buffers
inline int packtag = 0;                   // packed data are current
inline int use_alt_bit_searches = 2;
inline int suboptimal = 0;                // "subopt"
inline int relative_suboptimal = 0;
inline int skip_pack_one = 0;

void end_of_search();
void real_wt_reset();
void autosave_the_results();
int get_time_string();
