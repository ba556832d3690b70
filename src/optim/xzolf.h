// The extended implied-weighting command and the numbering of user sets.
#pragma once

void xzolfcom();
void report_xzolf_status(int full);
void save_xzolf_status();
void find_true_number_of_sets();
[[noreturn]] void schemerr();
