// The extended implied-weighting command and the numbering of user sets.
#pragma once

void xzolfcom();
void report_xzolf_status(int full);
void save_xzolf_status();
void check_xzolf_applicability(int data_check, int turning_on, int autowt_request);
void find_true_number_of_sets();
[[noreturn]] void schemerr();
