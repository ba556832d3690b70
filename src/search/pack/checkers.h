// Bounded insertion-cost checkers: the cost of putting a set on a branch,
// accumulated word by word and given up as soon as it passes the bound; and
// set_score_checkers, which installs the members that fit the packed data.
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
using clip_diff_fn = void (*)(int clip, int sister);
using rfd_fn = double (*)(int rooting, int dest);

// --- checker state --------------------------------------------------------------------------
inline insert_check_rec ichk;             // the shared check state
inline insert_checker_fn insert_checker = nullptr;        // packed fields, insert_set on target_set
inline union_checker_fn insert_checker_union = nullptr;   // packed fields, one set on a union of two
inline unpacked_checker_fn unpacked_checker = nullptr;    // unpacked kinds, node or cluster
inline unpacked_union_fn unpacked_checker_union = nullptr; // unpacked kinds, one node on two
inline clip_diff_fn fill_onclip_diff = nullptr;           // clip-fit differences of the weighting
inline rfd_fn relative_fit_difference = nullptr;          // relative fit difference of a move

void set_score_checkers();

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
