// Likelihood of trees under the Jukes-Cantor and Mk models and the state
// mapping built on them: the commands "lik" and "mkmap", and the entry points
// of the scripting expressions (all values are -ln L, positive). The
// settings ("lset") and the state space are in likset.h, the engine in
// likengine.h.
#pragma once
#include "criteria/likengine.h"

void likcom();
void mkmapcom();

// Expressions: the caller has read the name, "[" and the tree number T and
// checked it. lik4scripts reads an optional character list and the closing
// bracket; the others are called after the bracket.
double lik4scripts(int T);
double mklik(int T);
// Branch lengths from the user variable's cells var + node (var >= 0), from
// values (one per node) or, with neither, from the tree tags; a negative
// length is optimized.
double fixlik(int T, int var, const double* values);
double implik(int T);
double simplik(int T);
double mplik(int T);
double smplik(int T);

// The scripting expressions above, registered with the expression frame.
void likelihood_expressions();

// For "mkmap": the Mk optimizer (mklik.cpp) on a calculation whose buffers are made
// (marks: only the marked branches), and the fixed lengths of fixlik.
double mk_dolik(lik_space& L, const short* tree, int treeno, const unsigned char* marks);
double fix_dolik(lik_space& L, const short* tree, int treeno, int var, const double* values);
// implik without its table, for "mkmap \": each character's uniform length in
// its fit field (lengths shown), the likelihood returned.
double implik_lengths(int T);
