// The search bracket's shared state: packed data tags and end of search.
#pragma once
#include "search/pack/pack_state.h"
#include "search/pack/schdata.h"
#include "search/swap/precheck.h"
#include <cstdint>

void end_of_search();
void pack_startup();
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
