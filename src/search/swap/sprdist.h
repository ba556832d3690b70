// SPR-distance swapping: a tree is rearranged by SPR, one improving move at a
// time, until its score reaches the score of a tree holding every group of a
// target tree; the moves are counted per group of the tree constraint. Also
// the relative fit difference of a change of the characters.
#pragma once

// Moves of the tree toward the score `target`; see sprdist.cpp.
double sprdiff_swap(int show, short* tree, int seed, int target, short* counts, double* weights, const short* groupof,
                    int mingain, int* status);
// Branches between the places of clipped node c (former sister s) and the branch above x.
int measure_spr_move(int c, int s, int x);
// The relative fit difference of a move that makes characters worse by W in
// all and better by B: (W - B) / W when W > B, else -(B - W) / B, 0 when both are 0.
double relative_fit_difference_of(double worse, double better);
// The per-character values of a packed tree: weighted steps, or fits under
// implied weighting; one per record (totnc) and one per continuous character.
void fill_afitbuf(short* tree, double* values, double* contvalues);
// The relative fit difference of packed tree a (the worse) against tree b,
// from the values of both, compared character by character.
double RFD_from_scratch(short* a, short* b);


// Filled in by the tree comparisons: draws one move of the swap (its number,
// clipped node, destination, group, tree, node sizes and length), and records
// after an applied move the node of the tree that holds each target group.
extern void (*show_a_move_hook)(int number, int clipped, int destination, int group, short* tree,
                                const short* sizes, int length);
extern void (*set_tttomix_hook)(const short* tree, const short* sizes);
