// Collapsing rules: which internal branches of a tree the data support, and
// the "collapse" command that chooses the rule in force. The rule pointer
// and its settings live in weights.h.
#pragma once
#include "optim/optim_state.h"

void nocollapse(short* tree, short* marks, const signed char* excl);
void rule_3(short* tree, short* marks, const signed char* excl);
void rule_ambiguous(short* tree, short* marks, const signed char* excl);
void rule_4(short* tree, short* marks, const signed char* excl);
void rule_spr(short* tree, short* marks, const signed char* excl);
void rule_tbr(short* tree, short* marks, const signed char* excl);
// Rules 5 and 6 collapse by SPR or TBR swapping on the search memory; the
// swap (search/swap) sets the routine that does it.
extern void (*collapse_by_swapping)(bool tbr, short* tree, short* marks, const signed char* excl);

void mark_unsupported(short* tree, short* marks);
collapse_rule current_collapsing_rule();
void reset_collapsers(collapse_rule n);    // a number outside the table changes nothing
// The rules that test the state sets of one optimization (rules 3, amb and 1).
inline bool set_based_rule(collapse_rule r) { return r >= collapse_rule3 && r <= collapse_rule1; }
// The rules that collapse by branch swapping on the search memory.
inline bool swap_based_rule(collapse_rule r) { return r == collapse_spr || r == collapse_tbr; }
int collapse_is();
void report_collapse_rule();
void collapsecom();
