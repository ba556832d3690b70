// Landmark values for other commands and the TPS export (landquery.cpp).
// Landmarks are named by their landmark number lc (the configuration's index
// among landmark configurations) or their matrix character c, and the point
// p within the configuration.
#pragma once
#include <cstdio>

int is_land_point_an_apo(int node, int anc, int lc, int p);   // 1 when point p moves on the branch
double brlen_4_lands(int node, const short* tree);              // landmark part of the branch's length
double landcost_of_loosing_branch(int node, const short* tree); // landmark cost of collapsing it
void keep_landmark_lengths(int on);                             // the scores keep each point's length
// The packed record of landmark p of configuration c (c a landmark
// character, p one of its points), building the optimization memory first.
struct landpoint_rec;
landpoint_rec& giveme_a_land_record(int c, int p);
double giveme_a_land_factor(int c, int p);
double giveme_a_land_wt(int c, int p);
double giveme_a_land_maxptdist(int c, int p);
// Point p of configuration c (both checked by the caller): its position at
// node n as the last optimization left it (LAND_MISSING when none), and its
// grid cell size along an axis ('x', 'y' or 'z').
double land_coordinate(int c, int p, int n, int axis);
double land_cell_size(int c, int p, int axis);
// The scripting expressions "lmxcoord" ... read their own bracketed arguments.
double giveme_a_coord(int axis);     // [C L T N]
double giveme_a_cellsize(int axis);  // [C L]
void check_tps_export();             // before the export opens its file
void save_a_tps_file(FILE* file);    // after the file name: the character and an optional tree
