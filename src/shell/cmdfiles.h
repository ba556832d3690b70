// Command files: "procedure", run files, goto targets and background
// instruction files.
#pragma once

// --- command-file state ------------------------------------------------------------------
inline long goto_error_level = -1;        // level of the goto error target; -1 none

void procedure_handler();
int find_run_file();
int reset_from_background();
void call_do_goto();
void forget_goto_target_at(int level);
