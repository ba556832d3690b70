// Hand-over points of the search engine to landmark characters and to
// self-weighted optimization. Neither can be switched on in this version, so
// these entry points are never reached with real work to do.
#pragma once

double landmark_score_of(short* tree);
double selfoptimize(short* tree, int mode);
void set_slmem(int mode);
void sch_landpack();
