// The implied-weighting command and user weighting functions.
#pragma once

void zolfcom();
void get_userdef_weighting_func();
void show_userdef_weighting_func();
double equalizer_for_kas(double K, double r);
double dothisk(double k, double K, double r);
