// Landmark estimates of moves during searches (landswap.cpp).
#pragma once
#include "landmarks/land_state.h"

double check_landmark_increase(short* tree, int c, int r, int d);
double check_landmark_decrease(short* tree, int c, int s);
void reset_proper_ancvals(int c, int j);
// The exact landmark score of the tree with the move applied; its support
// marks go to slot (none when negative).
double check_full_land_score(short* tree, int r, int d, int c, int slot);
void set_landmark_margin(double m);
double one_landmark_difference(landpoint_rec& r, const short* tree, int c, int rr, int d);
double steiner_four(const land_xyz& E1, const land_xyz& E2, const land_xyz& E3, const land_xyz& E4,
                    const landpoint_rec& r, land_xyz& out1, land_xyz& out2);
// The tree with the clade of c (clipped) rerooted at r on the branch of d, into cand.
void moved_tree(const short* tree, short* cand, short* path, int r, int d, int c);
double set_to_sum_F(const land_xyz& P, const land_xyz& E1, const land_xyz& E2, const land_xyz& E3,
                    const land_xyz& E4, int dims);
void dofermat_for_clipping(const landpoint_rec& r, land_xyz& P, const land_xyz& E1, const land_xyz& E2,
                           const land_xyz& E3, const land_xyz& E4);
double dofernet(const landpoint_rec& r, land_xyz* S, const land_xyz& E1, const land_xyz& E2, const land_xyz& E3,
                const land_xyz& E4);
double divided_landiterpass(landpoint_rec& r, const short* tree, int c);
double make_second_guess(short* tree, int c, int r, int d);
// Wagner addition: the working positions of the three-taxon start; their
// re-placement on the partial tree; the estimate of joining taxon t on the
// branch of d; the joint of t placed after the join (with "noquickwag" the
// whole partial tree re-optimized).
void land_netnit(int a, int b, int e);
void wagner_landiterpass(short* tree);
double wagner_landmark_increase(short* tree, int t, int d);
void wagner_landmark_joined(short* tree, int t);
void land_switch_taxa(int t);
// Extended implied weighting (landsets.cpp): the fits of the landmark
// weighting sets and constant-weight configurations from the characters'
// lengths (the reference: whole or divided tree), from the tree just scored
// exactly, and the change of the estimated move; the improvement of the
// sets when their homoplasy (of the move) is lowered by lowered[set -
// xdozolf_non_landsets].
double landfits_for_xzolf();
double check_landfits_for_xzolf();
double quick_landfits_for_xzolf();
double landmark_set_improvement(const double* lowered);
// The landmark weighting set of landmark character ch, counted from
// xdozolf_non_landsets; -1 when it is in none.
int landmark_set_of(int ch);
// The whole tree's set values kept for the rises and falls of moves.
void keep_whole_landfits();
// The landmark rise and fall of the move just estimated, into curlandup
// (less the error margin) and curlanddn; of the move just scored exactly,
// into up and down.
void quick_set_curland_updn();
void fill_landmark_updns(double& up, double& down);
