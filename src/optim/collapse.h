// Collapsing rules: which internal branches of a tree the data support, and
// the "collapse" command that chooses the rule in force. The rule pointer
// and its settings live in weights.h.
#pragma once
#include "optim/optim_state.h"
#include "search/swap/swappers.h"

void nocollapse(short* tree, short* marks, const signed char* excl);
void rule_3(short* tree, short* marks, const signed char* excl);
void rule_ambiguous(short* tree, short* marks, const signed char* excl);
void rule_4(short* tree, short* marks, const signed char* excl);
void rule_spr(short* tree, short* marks, const signed char* excl);
void rule_tbr(short* tree, short* marks, const signed char* excl);

void mark_unsupported(short* tree, short* marks);
int current_collapsing_rule();
void reset_collapsers(int n);
int collapse_is();
void report_collapse_rule();
void effect_swap_collapsing(swapper_fn swapper, short* tree, short* marks, const signed char* excl);
void effect_swap_bremer(short* tree, const signed char* excl, int relative);
void collapsecom();
