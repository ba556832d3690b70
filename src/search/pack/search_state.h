// The search bracket's shared state: packed data tags and end of search.
#pragma once
#include "search/pack/pack_state.h"
#include "data/data_state.h"
#include "search/pack/evaluate.h"
#include "optim/optim_state.h"
#include "search/pack/schdata.h"
#include "search/pack/scorecmp.h"
#include <cstdint>

void end_of_search();
void pack_startup();
void real_wt_reset();
// Saves the trees when the auto-save time has come. The save made as the
// program quits (last) is the results' last copy: a failure to write it is
// lost output (shell/errors.h); any other failure is a note, and the next
// save tries again.
void autosave_the_results(bool last = false);
// The bound for keeping trees: the score plus the "subopt" tolerance (and a
// hair more under implied weighting, whose fits are not whole numbers).
inline void set_suboptimal_limit(double score) { suboptimal_limit = score + suboptimal + (dozolf ? 0.001 : 0); }
// Lowers the bound for keeping trees to what a better score allows; with
// fractional scores the slack of score comparisons, so that a tree exactly at
// the limit is not lost to the rounding of its sum.
inline void lower_suboptimal_limit(double score)
{
    double limit = score + suboptimal + score_slack();
    if (limit < suboptimal_limit) suboptimal_limit = limit;
}

void pack_one_tree(short* tree);
void unpack_one_tree(short* tree, short* marks);
void unpack_one_tree_for_swap_bremer(short* tree, const double* from, double* to);
void reaffirm_packed_trees();
