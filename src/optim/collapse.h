// Collapsing rules: which internal branches of a tree the data support, and
// the index of the rule in force. The rule pointer lives in weights.h.
#pragma once

void nocollapse(short* tree, short* marks, const signed char* excl);
int current_collapsing_rule();
void reset_collapsers(int n);
void report_collapse_rule();
