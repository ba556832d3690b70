// Progress reports on long work: the progress line on the terminal, progress
// lines recorded in the log of background runs, and the command "report".
#pragma once
#include <cstdint>

// --- progress state ----------------------------------------------------------------------
inline unsigned char report_status = 1;   // progress display on; switch commands report; "report"
inline int record_progress_bar = 0;       // background runs log progress lines; "report [ ]"
inline int xreport_status_time = 0;       // seconds between recorded search status (0 never); "report +"
inline int xreport_status_reps = 0;       // replications between recorded status; "report +"
inline int xreport_status_trees = 0;      // trees swapped between recorded status; "report +"
inline int64_t last_report = 0;           // when the display was last drawn
inline int last_perc = -1;                // percentage the bar shows; -1 none
inline int64_t last_brk_chk = 0;          // when the keyboard was last polled

void dildit(int done, int total, const char* message);
void erdil();
void erdil_forgood();
void refresh_report();
void reportcom();
