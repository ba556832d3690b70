// The search status line, the time-out of searches and the autosave of the
// trees found so far.
#pragma once
#include "search/pack/pack_state.h"

const char* treescoretxt(double score);
void report_search_status(int record, double score);
void close_search_status();
const char* give_numrearrangs();
double give_last_rearrangs();
void timeoutcom();
void effect_autosave(void* file, const short* tree, int node);
