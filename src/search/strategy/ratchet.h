// The ratchet: cycles of reweighting (some characters doubled or set to 0, or
// none changed) with a perturbation of the tree under those weights, and TBR
// under the user's weights; the command "ratchet" and its settings.
#pragma once

// --- ratchet settings (kept between commands; "ratchet:") -------------------------------------
inline int ratiters = 50;                 // iterations, 0-100000; "iterations"
inline int ratshift = 40;                 // moves accepted in a perturbation phase; "numsubs"; reading data sets it
inline int ratequals = 1;                 // the cycle holds an equally weighted iteration; "equals"
inline int ratupfact = 4;                 // percent chance of doubling a weight; "upfactor"
inline int ratdnfact = 4;                 // percent chance of setting a weight to 0; "downfactor"
inline int ratgiveupperc = 99;            // the perturbation stops at this percentage of its clips; "giveup"
inline int ratfusefreq = 0;               // fusing of the trees found every so many iterations; "fusefreq"
inline int ratfuserounds = 3;             // rounds of each fusing; "fusefreq N x R"
inline int ratfusedump = 1;               // a fusing that finds nothing better drops the worse trees; "dumpfuse"
inline int rathard = 0;                   // autoconstrained iterations but every N-th; "autoconst"
inline double ratstop = 0;                // stop at this score or below (0 never); "findscore"
inline int dotradrat = 0;                 // the perturbation is plain TBR; "tradrat"

// Ratchets tree (search numbering); trees found go to the buffer from slot
// first on (none with a negative first, which returns the best tree in
// tree). Returns the best score; *count_out (when not null) the iterations done.
double ratatree(short* tree, int first, int* count_out, int report);
// Refuses a ratchet whose iterations change nothing: no equal weights, no up- or down-weighting.
void check_ratchet_kinds();
// Changes the weights for one perturbation: 0 equal, 1 down-weighting, 2 up-weighting.
void ratwts(int kind);
// Puts back the weights saved by a running ratchet.
void out_of_bufcharwts();
void ratchetcom();
int set_rat_options();
void show_rat_options();
