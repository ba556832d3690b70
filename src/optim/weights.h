// Weighting and collapsing settings used across the program, and the
// implied-weighting fit tables with the fit of one character.
#pragma once
#include "optim/optim_state.h"
#include <cstdint>

struct charcode_rec;

// One weighting set of extended implied weighting: characters that share a
// fit computed from their summed homoplasy.
struct weighting_set_rec {
    uint32_t N;               // summed weights of the set's active characters
    uint32_t maxhomo;         // summed (maximum - minimum steps) x weight
    double* fitf;             // the set's fit table under a user function
    double basehomo_full;     // homoplasy outside the optimized characters, full data
    double basehomo_red;      // the same for reduced data
    double H;                 // current homoplasy sum
    double score;             // set score
    double k;                 // set concavity
    double eqfact;            // set equalizing factor
    double preclip_homoplasy; // the set on the unclipped tree (searches)
    double preclip_score;
    double check_homoplasy;   // working copies of one insertion check
    double check_score;
    int32_t checker_stamp;    // xdozolf_updated when the working copies were opened
};

void optim_startup();                    // the hooks optim fills for the shell
void weighting_data_arrays();            // the implied-weighting arrays of a new data set
int userdef_fit_entries();               // entries the user fit table of the data set in force holds

// --- fit tables and character fit -------------------------------------------------------
int zolf_init();
double charfit_value(charcode_rec* rec);
void set_all_wtsets_to_zero();
// The score of a weighting set whose homoplasy is H.
double weighting_set_fit(const weighting_set_rec& ws, double H);
double put_wtsets_in_charcodes();
void multik_fitalloc(double** table, int c, double** difftable);
void multiset_fitalloc();
void multik_check_set_coherence();
void check_validity_of_weighting_func();
void warn_about_all_wts_constant();
int basic_steps();                       // bassteps
double fitf_at(int h);                    // fitf[h], clamped to the table
double eqfact_of(double k);               // equalizing factor of concavity k against konk (1 when k < 0)
bool full_data();                         // not a sector slave, no sector recursion
bool autowt_on();                         // auto-weighted optimization in force
bool sector_slave();                      // a slave analysing a sector
// Auto-weighted optimization lives in criteria/, which sets these from its
// start-up routine: the length of a tree (mode 1: on packed search data), the
// length of one character, its memory (mode 1: for searching), the report of
// its rerooting limits before TBR, and two reports on reconstructions.
extern double (*autowt_length)(const short* tree, int mode);
extern double (*autowt_char_length)(const short* tree, int c);
extern void (*autowt_memory)(int mode);
extern void (*autowt_report_tbr)();
// The reconstructions of "recons" (tree number, character) and the change
// counts of "change" (as countrans) under auto-weighted optimization.
extern int (*autowt_allrecons)(int tree_number, int c);
extern int (*autowt_countrans)(int mode, int c, uint32_t from, uint32_t to, const short* tree);
// Landmark configurations are scored by landmarks/, which sets these from its
// start-up routine: the length of configuration c on a tree, the packing of
// the configurations for a search, and whether some configuration supports
// the branch from anc to node.
extern double (*landmark_length)(const short* tree, int c);
// The fewest steps configuration c can take (of its point p, or of the whole
// configuration for p < 0) unscaled, as implied weighting and homoplasy count
// them; the fewest and the most on the scale of its length, each point with
// the factor and weights its length is scored with.
extern double (*landmark_minimum)(int c, int p);
extern double (*landmark_length_minimum)(int c, int p);
extern double (*landmark_maximum)(int c, int p);
extern void (*pack_landmarks)();
extern int (*landmark_branch_supported)(int node, int anc);
// Whether point p of configuration lc (its landmark number) moves between
// node and anc; the landmark part of the length of node's branch, and of the
// cost of collapsing it (the tree optimized with landmark_keep_lengths on).
extern int (*landmark_point_moves)(int node, int anc, int lc, int p);
extern double (*landmark_branch_length)(int node, const short* tree);
extern double (*landmark_collapse_cost)(int node, const short* tree);
extern void (*landmark_keep_lengths)(int on);
double antizolf();
void ban_userdef_weighting_func();
double interpolate_fit(const double* table, int count, double x);
void get_line_equat(double* slope, double* intercept, double x1, double y1, double x2, double y2);
void rotapt(double* x, double* y, double angle);
void find_number_of_active_sets();
void calculate_all_kas();
