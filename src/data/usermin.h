// "usminmax": user minima and user maximum states of step-matrix characters.
#pragma once

void usermincom();
// "usminmax !": each step-matrix character's minimum estimated by a quick
// search; set by the search strategies.
extern void (*autosearch_all_sank_minima)();
