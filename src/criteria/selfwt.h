// Self-weighted (auto-weighted) optimization as the optimization core sees it.
#pragma once
#include "criteria/criteria_state.h"

double selfoptimize(const short* tree, int mode);
double unichar_uniselfo(const short* tree, int c);
void set_slmem(int mode);
void sl_report_tbr_params();
