// Services of character optimization that the data set calls while it is built
// and described; they arrive with the optimization subsystem.
#pragma once
#include <cstdint>

// --- optimization services state ----------------------------------------------------------
inline int defined_ref = 0;               // implied-weighting reference values are valid
inline int just_set_minmax = 0;           // find_a_min only measures minimum and maximum steps
inline int xdozolf_stat = 0;              // extended implied weighting in force
inline double* userdef_fitf = nullptr;    // user fit function, with the data under implied weighting
inline int userdef_fit_size = 0;          // entries of userdef_fitf in a sector slave
inline double* multik_userk = nullptr;    // per character user constant, -1.0 none
inline int xdozolf_numsets = 0;           // extended-weighting sets defined
inline int* xdozolf_isinset_user = nullptr; // per character its user set, -1 none
inline int* xdozolf_fixwt_user = nullptr; // per character, weight fixed by the user

// Exact minima of non-additive characters come from find_a_min; until the
// optimization code provides it the counting heuristic is used instead.
constexpr bool exact_minima_available = false;

void set_chardownup();
void ban_userdef_weighting_func();
double find_a_min(int c, int flag);
void optmem();
void downpass();
