// Comparisons of the scores of trees in searches. A fit under implied
// weighting is a sum of doubles whose last bits depend on the order of its
// terms (1/3 + 1/3 + 1/3 + 1/2 is 1.5, 1/3 + 1/3 + 1/2 + 1/3 one unit in the
// last place below it), and so are the scores with continuous or landmark
// characters: two such scores within score_tol are the same score, and one
// score is better than another only by more than that. Step counts are whole
// numbers and are compared exactly (a slack of 0), so that searches under
// equal or integer weights take the same decisions as before.
#pragma once
#include "data/data_state.h"
#include "optim/optim_state.h"
#include "search/pack/pack_state.h"

constexpr double score_tol = 1e-8;

// The slack of score comparisons: score_tol with fractional scores, else 0.
// A move checker runs with implied weighting switched off for its own call
// and passes the setting it saved as zolf.
inline double score_slack(bool zolf) { return zolf || num_cont || actlandnc ? score_tol : 0; }
inline double score_slack() { return score_slack(dozolf != 0); }

// a is a better (lower) score than b.
inline bool score_better(double a, double b, double slack) { return a < b - slack; }
inline bool score_better(double a, double b) { return score_better(a, b, score_slack()); }
// a and b are the same score.
inline bool score_same(double a, double b, double slack) { return a - b <= slack && b - a <= slack; }
inline bool score_same(double a, double b) { return score_same(a, b, score_slack()); }
// a is within bound (not worse than it).
inline bool score_within(double a, double bound, double slack) { return a <= bound + slack; }
inline bool score_within(double a, double bound) { return score_within(a, bound, score_slack()); }
