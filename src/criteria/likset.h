// What the likelihood calculations share: the command "lset", the state space
// of the Mk family (its size, the user's size check and the map that places
// states in probability vectors) and the per-character table the likelihood
// expressions print.
#pragma once
#include "criteria/lik_state.h"
#include <cstdint>

void lsetcom();

// The global state space: gtotsmax = the most states among the active
// characters of nonzero weight, checked against the user's size and replaced
// by it when one is set (global_morphospace 2 or more).
void set_global_statespace();
// The map of character c: place[s] is the position of state s (0 to
// gtotsmax-1) in a probability vector. With a global state space the identity;
// with a state space per character the states present in the cells of the
// character (missing cells left out) take the positions from 0 upward in
// increasing order, the absent ones the positions from gtotsmax-1 downward.
// Returns the number of states present (gtotsmax with a global state space).
int make_state_map(int c, int* place);

// The bits of a cell that fall on positions below k of map place (null: the
// identity), as a mask of positions; a missing cell, and a cell with no state
// among them, is every position (a character coded beyond the state space
// contributes nothing instead of an impossible observation).
uint64_t cell_positions(uint32_t cell, const int* place, int k);

// Title suffix of the tables of the state space in force: " (global
// morphospace)", " (global morphospace, N)" or " (individual morphospaces)".
const char* statespace_suffix();
// The per-character table of a likelihood expression, titled title: each
// active character's fit field, -1 for the inactive ones.
void print_fit_table(const char* title);
// The table of one value per node 0..top-1 (branch lengths), titled title.
void print_node_table(const char* title, const double* values, int top);
// The branch length of a probability of no change p among k states (0 when
// k is below 2).
double length_of_stasis(double p, int k);
// The pass lines of the branch-length optimizers, shown while the search
// report is on: the head of pass p (step shown with step_format, then the
// value at its start), and the line of the pass that ended the optimization.
void report_pass_head(int p, const char* step_format, double step, double value);
void report_stabilized(int p, bool improved, double diff);
// The one line that says an optimization ran out of passes short of its
// optimum: who (the expression or command and its tree) still gained gain in
// its last pass. For a command over several trees, note_short_trees with how
// many of how many trees stopped short and the largest last gain.
void note_short_of_optimum(const char* who, double gain);
void note_short_trees(const char* command, int short_trees, int trees, double gain);
// Stores the smallest and the largest branch length of the last calculation
// for the expressions "regalfa" and "regbeta".
void set_length_range(double low, double high);
