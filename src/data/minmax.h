// Minimum and maximum steps of each character (derived values of the data set).
#pragma once

void dominmax(int c);
void dominmax_for_continuous(int c);

struct charcode_rec;

// Whether the minimum steps of a step-matrix character are known exactly: the
// minimum of a general step matrix is a heuristic (a Steiner problem over the
// costs), so only a character whose bush costs nothing, or one with unit costs
// and no polymorphic cells, may be taken as uninformative when its minimum
// meets its maximum.
bool sankoff_min_exact(const charcode_rec& r);
