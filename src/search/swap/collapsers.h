// Search collapsers: which internal branches of a search tree the collapsing
// rule in force keeps, read from the state sets of the search passes.
#pragma once
#include "search/swap/swap_state.h"

void schcollapser_rule_1(short* tree, short* support);
void schcollapser_rule_ambig(short* tree, short* support);
void schcollapser_rule_3(short* tree, short* support);
void constcollapser(short* tree, short* support);
void set_collapse_level();
void prepare_swap_collapse();
void set_exlist_for_htus();
void qcollapsecom();
