// Self-weighted (auto-weighted) optimization. The optimization core reaches it
// through the hooks of optim/weights.h, which criteria_startup fills; whether
// it is in force is doautowt, a row of optim's block.
#pragma once

void criteria_startup();
double selfoptimize(const short* tree, int mode);
double unichar_uniselfo(const short* tree, int c);
void set_slmem(int mode);
void sl_report_tbr_params();
