// The implied-weighting command and user weighting functions.
#pragma once

void zolfcom();
void get_userdef_weighting_func();
void show_userdef_weighting_func();
double equalizer_for_kas(double K, double r);
double dothisk(double k, double K, double r);
// The cost of the h-th extra step under implied weighting (fit of h steps
// less fit of h - 1), from a fit table built for the current data and
// settings, never from the table of a search or of an earlier data set.
// False when h is negative or not below the table's last index (top).
bool homoplasy_step_cost(int h, double& cost, int& top);
