// Choosing and filtering the trees in memory: "tchoose", "tsize", "tequal",
// "unique", and the steps "best" shares with "unique".
#pragma once
#include <vector>

void tchoosecom();
void tsizecom();
void tequalcom();
void uniquecom();
// Condenses the trees in memory for good (mode 1: constrained groups kept, -1
// or 0: not), reading its own tree scope and taxon list; rule 4 adds the
// expansions of the trees as further trees. Set by the collapsing code, null
// while condensing is not available.
extern void (*condense_hook)(int mode);
// Raises the errors the condensing would give (the rule against the
// constraints and excluded taxa) before anything changes; may be null.
extern void (*condense_check_hook)(int mode);
void condense_precheck(int mode);
void filter_by_constraints(signed char* keep, int mode);   // mode 1 keeps trees fulfilling, -1 violating them
void condense_kept(std::vector<signed char>& keep, int mode);  // trees added by rule 4 are kept
void remove_duplicates(signed char* keep);                 // then keeps the flagged trees, in order
void constraint_note(int mode);                            // " (all fulfill constraints)" and the like
