// Multidimensional scaling ("set :"): n objects placed in 2 or 3 dimensions
// so that their distances approximate a symmetric matrix of distances, by
// SMACOF iterative majorization, unweighted or weighted.
#pragma once

void do_mds();                            // "set :" after its ':'

// delta: n x n distances by rows (zero diagonal, symmetric); config: k rows
// of n coordinates, written; weights: n x n by rows (symmetric), or null. Seeds the
// program's generator from ranseed, so equal inputs give equal output.
// Returns the fit 1 - Q/P (NaN when every distance is 0), also kept for
// "regr".
double MD_Scaling(const double* delta, int n, double* config, int k, const double* weights);
