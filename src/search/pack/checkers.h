// Bounded insertion-cost checkers: the cost of putting a set on a branch,
// accumulated word by word and given up as soon as it passes the bound.
#pragma once
#include <cstdint>

// The insertion-check state shared by the callers and the checkers.
struct insert_check_rec {
    const uint32_t* insert_set;           // cells inserted
    const uint32_t* target_set;           // cells of the target branch
    double bound;                         // a check gives up as soon as the cost passes it
    double cost;                          // cost found by the last check that passed
    int32_t within_bound;                 // the last check stayed within the bound
};

using insert_checker_fn = void (*)();
using union_checker_fn = void (*)(const uint32_t* s, const uint32_t* a, const uint32_t* b);
using unpacked_checker_fn = void (*)(int x, int y, int mode);
using unpacked_union_fn = void (*)(int s, int a, int b);

// --- checker state --------------------------------------------------------------------------
inline insert_check_rec ichk;             // the shared check state
inline insert_checker_fn insert_checker = nullptr;
inline union_checker_fn insert_checker_union = nullptr;
inline unpacked_checker_fn unpacked_checker = nullptr;
inline unpacked_union_fn unpacked_checker_union = nullptr;

void set_score_checkers();
