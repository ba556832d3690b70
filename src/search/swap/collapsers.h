// Search collapsers: which internal branches of a search tree the collapsing
// rule in force keeps, read from the state sets of the search passes.
#pragma once

using schcollapser_fn = void (*)(short* tree, short* support);

// --- search collapsing state ---------------------------------------------------------------
inline int collapse_level = 0;            // rule in force: 0 none, 1 rule 3, 2 ambiguous, 3 rule 1, 4-6 as rule 1
inline unsigned char quick_collapse = 1;  // skip destinations inside collapsed regions; "qcollapse"

void schnocollapser(short* tree, short* support);
void schcollapser_rule_1(short* tree, short* support);
void schcollapser_rule_ambig(short* tree, short* support);
void schcollapser_rule_3(short* tree, short* support);
void constcollapser(short* tree, short* support);
inline schcollapser_fn schcollapser = schnocollapser; // the collapser in force; set_collapse_level
void set_collapse_level();
void prepare_swap_collapse();
void set_exlist_for_htus();
void qcollapsecom();
