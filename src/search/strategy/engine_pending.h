// The search engine's services that the strategies call and that have not
// landed yet (Wagner trees, landmark margins); declared here only until the
// engine provides them, then this file and its stand-ins go.
#pragma once

// --- search state read and written by the strategies ---------------------------------------------
inline int now_being_swapped = -1;        // tree bbreak swaps, -1 none
inline int cutswapis = 0;                 // where bbreak stopped

void wagner(short* tree, int seed);
void set_late_plandsch_errmarg();
void calculate_curlanderror(int report, int flag);
void sl_report_tbr_params();
