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
int get_time_string();
