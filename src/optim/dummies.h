// Tree coefficients through dummy characters: the groups of a tree as binary
// characters (one per group), optimized on another tree with the light-packed
// down pass, give the distortion coefficient of one tree's groups on another
// and the symmetric coefficient of two trees.
#pragma once

// A coefficient and its denominator; a zero denominator (no group to fit)
// gives the coefficient 1: nothing can be distorted.
struct coeff_rec {
    double value;
    double denominator;
};

// Builds the dummy characters of tree in the low arena (the caller releases
// them); excluded (per taxon, non-zero: left out as missing) may be null.
// Returns the number of dummies.
int tree_2_dummies(const short* tree, const signed char* excluded);
// Steps of the current dummies on tree (each dummy at least one).
double one_sym_coeff(const short* tree);
// (M - S) / (M - D) of the current dummies on tree, and M - D.
coeff_rec calculate_discoeff(const short* tree);
// Both trees' dummies optimized on the other: ((M1 + M2) - (S1 + S2)) / G and
// G = (M1 + M2) - (D1 + D2).
coeff_rec calculate_sym_coeff(const short* tree1, const short* tree2, const signed char* excluded);
