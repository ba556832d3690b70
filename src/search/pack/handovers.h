// Hand-over points of the search engine to landmark characters and to
// self-weighted optimization. Neither can be switched on in this version, so
// these entry points are never reached with real work to do.
#pragma once
#include "search/pack/pack_state.h"

double landmark_score_of(short* tree);
void sch_landpack();

// The automatic suboptimal value ("subopt :", Bremer supports): the
// collapsing cost of a tree's branches read by the optimization subsystem,
// with no relative limit.
void quick_auto_suboptimal();

// The parallel layer: run totals and best scores reported to a master, and the
// trees of running slaves appended to an autosave. Without a parallel run
// there is nothing to report.
void set_inc_values(double score);
void set_inc_numrearrangs();
// The parallel layer sets these from its start-up routine.
extern void (*parallel_inc_values)(double score);
extern void (*parallel_inc_numrearrangs)();
void autosave_for_slaves(void* file);
