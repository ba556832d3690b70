// Superimposition of landmark configurations ("lmrealign"): two-point
// registration and the resistant fit (2-D), pairwise fitting by linear
// distances against a reference taxon (2-D and 3-D), random moves, and the
// alignment that lowers a configuration's landmark score on a tree. The
// aligned coordinates replace those of the landmark matrix.
#pragma once

void lmrealigncom();

// The step rotation tables (angle 2^-(k+1) for step k = 1..19); made each
// time landmark data are set up.
void initialize_ma_rota();

// Pairwise alignment of landmark character `land` of every taxon against the
// reference taxon; the aligned configurations replace those of the landmark
// matrix. Returns 0.
int heuristic_alignment(int reference, int land);
// Whether the pairwise alignment may change sizes (kept until changed; the
// command clears it at its start).
void set_sizing_to(int flag);
