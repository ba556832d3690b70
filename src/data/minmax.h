// Minimum and maximum steps of each character (derived values of the data set).
#pragma once

// Implied weighting (optim/) sets these from its start-up routine: whether
// the user put character c in a weighting set under extended implied
// weighting, whether c has a concavity of its own outside the sets (a weight
// not fixed), and the exact minimum steps of c on the bush of node nt.
extern bool (*in_user_weighting_set)(int c);
extern bool (*own_concavity_outside_sets)(int c);
extern int (*exact_min_steps)(int c);

void dominmax(int c);
void dominmax_for_continuous(int c);

struct charcode_rec;

// Whether a step-matrix character whose minimum meets its maximum is truly
// uninformative (every tree as long as the bush): the minimum of a general
// step matrix is a heuristic (a Steiner problem over the costs), so this holds
// when the bush costs nothing, when the costs are all 1 and no cell is
// polymorphic, or when the exact lower bound of the best tree
// (`sankoff_steiner_bound`) reaches the maximum.
bool sankoff_min_exact(const charcode_rec& r);
