// Clip fits and exact move fits under implied weighting.
#pragma once
#include "search/pack/pack_state.h"
#include <cstdint>

// Unbounded cost of clipping c from its sister s (ichk.insert_set and
// ichk.target_set set by the caller): the steps the clip saves, or under
// implied weighting the fit it gains.
double clip_cost(int c, int s);
void clip_fit_packed_zolf();
void clip_fit_unpacked_zolf(int c, int s);
void clip_fit_packed_xzolf();
void clip_fit_unpacked_xzolf(int c, int s);
double exact_move_fit_zolf(int x, int d);
double exact_move_fit_xzolf(int x, int d);
// The sets of a subtree rooted at x: down sets, or up sets while rerooting
// (the extra sets of step-matrix characters with asymmetric costs present).
struct subtree_sets {
    const uint32_t* cells;
    const uint32_t* san;
    uint16_t** costs;
    const uint32_t* ivs;
};
subtree_sets subtree_of(int x);
// Connection cost of a step-matrix character between an ancestral-side vector
// a and a descendant-side vector b (the least a[i] + cost(i, j) + b[j]).
uint32_t connection_cost(const struct search_char_rec& r, const uint16_t* a, const uint16_t* b);
// Gap between two continuous intervals (thousandths), 0 when they overlap.
uint32_t interval_gap(uint32_t p, uint32_t q);
