// Bounded insertion-cost checkers: the cost of putting a set on a branch,
// accumulated word by word and given up as soon as it passes the bound; and
// set_score_checkers, which installs the members that fit the packed data.
#pragma once
#include "search/pack/pack_state.h"
#include <cstdint>

// The bound of a check in whole steps (truncated); a bound past the range of
// the counts (with a large suboptimal limit) is no bound at all.
inline int32_t bound_in_steps(double b) { return b < 2147483647.0 ? static_cast<int32_t>(b) : INT32_MAX; }

// The insertion-check state (ichk) and the checkers in force are rows of the
// packed search's state block, with their types.

void set_score_checkers();
// The move checker set_score_checkers puts in force: the swap's storing of
// the trees of the acceptable moves (search/swap sets it at start-up).
extern move_checker_fn plain_move_checker;

// One width of the step checkers of uniform weights.
struct step_checker_width {
    const char* name;            // "32-bit", "64-bit", "AVX2", "AVX-512"
    insert_checker_fn single;    // insert_set on target_set
    union_checker_fn on_union;   // one set on the union of two
};
// The widths that the processor and the packed data allow, narrowest first;
// set_score_checkers installs the last. Returns their number (at most 4).
int step_checker_widths(step_checker_width* out);

void chk_insert_steps();
void chk_insert_steps64();
void chk_insert_steps_union64(const uint32_t* s, const uint32_t* a, const uint32_t* b);
// The AVX2 and AVX-512 forms of the 64-bit checkers (kernels/insert_steps.h), for processors that run them.
void chk_insert_steps_avx2();
void chk_insert_steps_union_avx2(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_insert_steps_avx512();
void chk_insert_steps_union_avx512(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_insert_steps_union(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_insert_steps_globwts();
void chk_insert_steps_union_globwts(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_insert_steps_indivwts();
void chk_insert_steps_union_indivwts(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_insert_fit_zolf();
void chk_insert_fit_union_zolf(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_insert_fit_xzolf();
void chk_insert_fit_union_xzolf(const uint32_t* s, const uint32_t* a, const uint32_t* b);
void chk_unpacked_steps_a(int s, int a, int b);
void chk_unpacked_steps_b(int x, int y, int mode);
void chk_unpacked_fit_zolf_a(int s, int a, int b);
void chk_unpacked_fit_zolf_b(int x, int y, int mode);
void chk_unpacked_fit_xzolf_a(int s, int a, int b);
void chk_unpacked_fit_xzolf_b(int x, int y, int mode);
