// The largest score a tree can take under the character settings, and the
// refusal of settings under which a score could pass the range the passes
// and searches count whole scores in.
#pragma once
#include "data/data.h"
#include <functional>

// Whole scores are summed in 32-bit counts by the passes and the searches,
// and an insertion check adds one character's cost to a count already at its
// bound (or at a bound plus a fixed offset of 10^8). Settings are held to
// scores of a billion; the weights a search perturbs from accepted settings
// (the ratchet doubles some, symmetric resampling too) are held to the hard
// limit of the counts, two billion, which leaves room for the rest.
constexpr double MAX_WHOLE_SCORE = 1e9;
constexpr double MAX_COUNTED_SCORE = 2e9;

// The codes of character c as a trial would leave them (its cost rows
// included); the codes in force when none is given.
using codes_of_fn = std::function<const charcode_rec&(int c)>;

// An upper bound of the weighted length of any tree over all the taxa,
// counting the active characters of the trial codes: per character, its
// weight times the length of the bush whose root takes the cheapest state
// (each taxon joined to it by its cheapest state), plus its extra steps.
// Continuous lengths count in their units, landmarks not at all.
double score_bound(const codes_of_fn& codes = nullptr);
// The same, looking at the cells only when the bound from the largest costs
// passes limit.
double score_bound_past(const codes_of_fn& codes, double limit);

// The unweighted length, extra steps included, of the bush of character c
// under codes r whose root takes the state (or value) that makes it shortest
// among those tried: no tree is longer.
double bush_length(int c, const charcode_rec& r);

// Refuses (errmsg) a trial under which some tree could score more than
// limit; nothing is changed here.
void check_score_bound(const codes_of_fn& codes = nullptr, double limit = MAX_WHOLE_SCORE);
