// The error margin of landmark estimates and the monitor of their errors (landerr.cpp).
#pragma once

void initialize_landerrmonitor();
void initialize_dyno_errmarg();
void record_landmark_error(double estimate, double exact);
double landmark_error_statistic(int which);   // "lmerror": 0 mean, 1 sd, 2 smallest, 3 largest, 4 cases
void set_dyno_errmarg();
int handle_late_plandsch_errmarg(int counter);
void start_landmark_swap();
void end_landmark_swap();
// Puts m as the error margin of estimates; returns the margin it replaced.
double swap_landmark_margin(double m);
bool keep_landmark_move(short* tree, int c, int r, int d, double T, double L, double inc);
