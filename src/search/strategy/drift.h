// Tree drifting: cycles of a perturbation that accepts somewhat worse trees
// (by absolute and relative fit difference) and TBR, keeping the trees as
// good as the best; the command "drift" and its settings.
#pragma once
#include "search/swap/perttbr.h"  // dftxfactor, read by the perturbation swapper

// --- drift settings (kept between commands; "drift:") ---------------------------------------
inline int dftiters = 30;                 // cycles, 0-100000; "iterations"
inline int dftshift = 60;                 // moves accepted in a perturbation phase; "numsubs"; reading data sets it
inline int dftgiveupperc = 99;            // the perturbation stops at this percentage of its clips; "giveup"
inline double dftmaxabs = 1.0;            // largest absolute fit difference accepted; "fitdiff"
inline double dftmaxrel = 0.2;            // largest relative fit difference accepted; "rfitdiff"
inline int dfttakequals = 1;              // even cycles take only moves not worse; "equals"
inline int dftfusefreq = 0;               // fusing of the trees found every so many cycles; "fusefreq"
inline int dftfuserounds = 3;             // rounds of each fusing; "fusefreq N x R"
inline int dftfusedump = 1;               // a fusing that finds nothing better drops the worse trees; "dumpfuse"
inline int dftnumflat = 0;                // first cycles that use the "flat" limits; "flat"
inline double dftrflat = 0;               // largest relative fit difference of the flat cycles; "rflat"
inline int dftflatshift = 60;             // moves of the flat cycles; "flatnumsubs"
inline int dfthard = 0;                   // autoconstrained cycles but every N-th; "autoconst"
inline double dftstop = 0;                // stop at this score or below (0 never); "findscore"
inline int dft_skippert = 0;              // no perturbation, only moves not worse; "nopert"
inline int display_island_message = 0;    // the last drift stopped on an island of one tree

// Drifts tree (search numbering); trees found go to the buffer from slot first
// on (none with a negative first, which returns the best tree in tree).
// Returns the best score; *count_out (when not null) the cycles done.
double dftree(short* tree, int first, int* count_out, int report);
void driftcom();
int set_dft_options();
void show_dft_options();
// Sets the stopping scores of drifting and of the ratchet.
void update_giveup_scores(double score);
