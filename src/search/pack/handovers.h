// Hand-over points of the search engine to landmark characters and to
// self-weighted optimization: the landmark subsystem installs its part at
// start-up.
#pragma once
#include "search/pack/pack_state.h"

// Landmark characters in searches. pack builds their search data after the
// other characters are packed; score gives the landmark part of a full
// evaluation. The estimates of a clip of c (former sister s) and of placing
// c, rooted at r, on the branch of d; reset puts back the working positions
// of c and its joint j; exact scores the tree with the move applied (r, d, c
// as for insert) and keeps its landmark support marks in slot (none when
// negative); supports adds to the marks of a collapser the branches that the
// landmark characters support in the tree (the marks of slot landtree_to_set).
struct landmark_search_hooks {
    void (*pack)() = nullptr;
    double (*score)(short* tree) = nullptr;
    double (*decrease)(short* tree, int c, int s) = nullptr;
    double (*increase)(short* tree, int c, int r, int d) = nullptr;
    void (*reset)(int c, int j) = nullptr;
    double (*exact)(short* tree, int r, int d, int c, int slot) = nullptr;
    void (*supports)(const short* tree, short* support) = nullptr;
    void (*record_error)(double estimate, double exact) = nullptr;
    // keep: whether a move whose estimated score is T stays within the limit L
    // (inc its landmark part), trying the second guess when near; it puts the
    // working positions back.
    bool (*keep)(short* tree, int c, int r, int d, double T, double L, double inc) = nullptr;
    void (*start_search)() = nullptr;    // a search with landmark characters begins
    // What the preparation of a search sets for landmark characters (the
    // automatic thread count and its note, the error monitor), kept before
    // it and put back when the command is refused before it searches.
    void (*keep_preparation)() = nullptr;
    void (*undo_preparation)() = nullptr;
    int (*stage)(int counter) = nullptr; // the staged margin at a clip counter: 1 restarts the pass
    void (*start_swap)() = nullptr;      // a landmark swap begins
    void (*end_swap)() = nullptr;        // it ends
    double (*set_margin)(double m) = nullptr; // puts m as the error margin of estimates; gives the old one
    // Wagner addition: working positions of the three-taxon start (a, b, e);
    // re-placing them on the partial tree before a taxon is added; the
    // estimated cost of joining taxon t on the branch of d; after t joined,
    // the position of its joint (and, with "noquickwag", the positions of
    // the whole partial tree) brought up to date.
    void (*wagner_start)(int a, int b, int e) = nullptr;
    void (*wagner_pass)(short* tree) = nullptr;
    double (*wagner_increase)(short* tree, int t, int d) = nullptr;
    void (*wagner_joined)(short* tree, int t) = nullptr;
    // The landmark rise and fall of a move, for the relative fit difference:
    // of the move just estimated into curlandup and curlanddn (less the error
    // margin); of the move just scored exactly, into up and down.
    void (*estimated_updn)() = nullptr;
    void (*exact_updn)(double& up, double& down) = nullptr;
    // the positions of taxa 0 and t exchanged, as the outgroup is by switch_pems
    void (*switch_taxa)(int t) = nullptr;
    double last = 0;                     // the landmark part of the last full evaluation
    // The last full or exact score was cut short by a stop (a long loop of
    // the optimization ended early): it is not the tree's exact score, and is
    // neither kept for a move nor compared with an exact one.
    int cut = 0;
    int minimum_changed = 0;             // a search lowered a landmark minimum
};
extern landmark_search_hooks land_search;

double landmark_score_of(short* tree);
void pack_landmarks_for_search();

// The automatic suboptimal value ("subopt :", Bremer supports): the
// collapsing cost of a tree's branches read by the optimization subsystem,
// with no relative limit.
void quick_auto_suboptimal();

// The parallel layer: run totals and best scores reported to a master, and the
// trees of running slaves appended to an autosave. Without a parallel run
// there is nothing to report.
void set_inc_values(double score);
void set_inc_numrearrangs();
// The parallel layer sets these from its start-up routine.
extern void (*parallel_inc_values)(double score);
extern void (*parallel_inc_numrearrangs)();
extern void (*parallel_autosave)(void* file);
void autosave_for_slaves(void* file);
