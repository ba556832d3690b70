// Collapsing rules: which internal branches of a tree the data support, and
// the "collapse" command that chooses the rule in force. The rule pointer
// and its settings live in weights.h.
#pragma once
#include "search/swap/swappers.h"

// --- swap-collapsing and Bremer state (shared with the search move checkers) ----------------
inline int swapcollapse = 0;              // 0 off, 1 collapsing, 2 Bremer
inline short* swapcollapse_suprt = nullptr; // per search node: 1 kept, 0 destroyed
inline signed char* swapcollapse_exlist = nullptr; // per search taxon: excluded
inline double* global_bremer_value = nullptr; // per node, allocated by the caller
inline double* global_RFD_value = nullptr;    // per node, allocated by the caller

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
