// Settings and state of landmark characters: the landmark matrix read with the
// data, the packed point records of the optimization memory with their working
// buffers, and the settings of "lmark". One row per global, X(life, type,
// name, default) or A(life, type, name, [dims], default), then what it holds
// and the command that sets it; shell/state_block.h says what the life column
// means. The counts landnc, totlands, goestoland and actlandnc are the data
// subsystem's (data/data_state.h): its readers and writers consult them.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

struct land_work;

// One point of a configuration; a missing point has x (and y, z) -1000001.0.
struct land_xyz {
    double x, y, z;
};
constexpr double LAND_MISSING = -1000001.0;
// A point is missing when its x lies below this: an observed point cannot
// have such an x (every place that makes coordinates refuses one), while y
// and z may take any value.
constexpr double LAND_LOWEST_X = -1000000.0;
inline bool land_missing(const land_xyz& p) { return p.x < LAND_LOWEST_X; }
inline bool land_x_held(double x) { return !(x < LAND_LOWEST_X); }

// One taxon's configuration of one landmark character: numpoints is 0 when the
// taxon has no data for it (its points are then all missing).
struct land_config_rec {
    land_xyz* points;
    int numpoints;
};

// One landmark point (one landmark of one configuration) packed for
// optimization. Candidate positions of the passes: grid cells 0 to
// numcells-1, then (with terminal points on) the point of every taxon.
struct landpoint_rec {
    double maxdist;        // largest distance between two observed points of active taxa
    double factor;         // scale factor of the point
    double weight;         // implied-weighting weight: user weight x character weight / points
    double minimum;        // smallest possible length (under implied weighting)
    double xmin, xmax, ymin, ymax, zmin, zmax;         // frame of the observed points
    double xmin2, xmax2, ymin2, ymax2, zmin2, zmax2;   // second extremes, for shrinking
    double wholescore;     // score on the whole tree last scored
    double indscore;       // unweighted length kept for collapsing costs
    double newscore;       // score on a candidate tree (searches)
    double userwt;         // user weight, 1.0 when negative
    double* celldist;      // n x n distances between candidates (null in low-memory mode)
    int dims;              // 2 or 3
    int numcells;          // grid cells; 0 when only terminal points are candidates
    int landchar;          // landmark number of the configuration
    int pointnum;          // point within the configuration
    int matchar;           // matrix character of the configuration
    land_xyz* coords;      // per node: taxa observed, internal nodes as last optimized
    land_xyz* searchcoords;    // positions in search numbering (searches only)
    land_xyz* savedcoords;     // internal positions kept by a search (searches only)
    const land_xyz* termpoints;    // the nt taxa in data numbering: the terminal candidates
    double celldist_xs, celldist_ys, celldist_zs;   // the grid spacing celldist was filled for
};

// A candidate-cell box of one node for the skipping down pass: bounds of the
// grid indices below it (largest and smallest along each axis; an empty box
// has largest -1) and its candidate range [lower, upper).
struct land_cellbox {
    int xhi, xlo, yhi, ylo, zhi, zlo;
    int lower, upper;
};

#define LAND_STATE(X, A) \
    /* --- the landmark matrix (read with the data) --- */ \
    X(data, land_config_rec**, land_matrix, nullptr)         /* nt rows of curmax_landchars cells */ \
    X(data, int, curmax_landchars, 0)                        /* cells per row of land_matrix */ \
    X(data, int*, gnumrecs, nullptr)                         /* per landmark number: points of the configuration */ \
    X(data, int*, cumrecs, nullptr)                          /* per landmark number: its first point index */ \
    X(data, int*, landstartpoint, nullptr)                   /* the same running sum */ \
    X(data, unsigned char*, landims, nullptr)                /* per landmark number: 2 or 3 */ \
    X(data, double*, landuserwts, nullptr)                   /* per point: user weight (1.0) */ \
    X(data, double*, landusermins, nullptr)                  /* per point: user minimum (-1.0 none) */ \
    X(data, double*, landuserfactors, nullptr)               /* per point: user factor (-1.0 computed) */ \
    X(data, int*, usambchoice, nullptr)                      /* per character: ambiguity criteria bytes */ \
    X(data, char*, connectlist, nullptr)                     /* user connections: pairs of ints (3000 at most) */ \
    X(data, int, numuserconnexs, 0)                          /* pairs in connectlist; "connect" */ \
    X(data, int, did_searched_minima, 0)                     /* the user minima in force came from searches */ \
    X(state, int, now_reading_landata, 0)                    /* landmark rows are being read */ \
    X(state, char*, put_hiseg_at, nullptr)                   /* arena high end when the first block began */ \
    /* --- packed points and working buffers (optimization memory, opttag) --- */ \
    X(data, landpoint_rec*, landlist, nullptr)               /* totpoints records in landmark and point order */ \
    X(data, int, totpoints, 0)                               /* records in landlist */ \
    X(data, double*, gtcosts, nullptr)                       /* low-memory mode: one candidate matrix for all */ \
    X(state, int, land_setinddiv, 0)                         /* the next configuration score keeps indscore */ \
    X(state, int, land_keep_lengths, 0)                      /* every configuration score keeps indscore */ \
    X(state, int, showing_multi_points, 0)                   /* scores weighted by the factor only */ \
    X(state, uint32_t, landrandseed, 1)                      /* the landmark random generator of single trees */ \
    /* --- search data (search memory, schtag): landlist in search numbering --- */ \
    X(data, land_work*, sch_works, nullptr)                  /* one optimizer per thread (one when serial) */ \
    X(data, uint32_t*, sch_seeds, nullptr)                   /* the random generator of each optimizer */ \
    X(state, uint32_t, sch_pass_seed, 1)                     /* the seed every point of a search starts from */ \
    X(data, int*, landischar, nullptr)                       /* per active landmark character: matrix character */ \
    X(data, int*, schgnumrecs, nullptr)                      /* per active landmark character: its points */ \
    X(data, int*, schfirstrec, nullptr)                      /* per active landmark character: its first record */ \
    X(data, double*, homoindwhole, nullptr)                  /* per active landmark character: sum on the whole tree */ \
    X(data, double*, homoinddiv, nullptr)                    /* the same on the divided tree of a clip */ \
    X(data, double*, homoindnew, nullptr)                    /* the same on the tree with a move */ \
    X(data, double*, land_contrib, nullptr)                  /* per record: its part of the last score */ \
    X(data, double*, land_oldmin, nullptr)                   /* per record: minimum lowered by the last pass, -1 none */ \
    X(data, short*, land_anc, nullptr)                       /* hinod: the tree being scored, as the passes see it */ \
    X(data, short*, land_lef, nullptr) \
    X(data, short*, land_sis, nullptr) \
    X(data, short*, land_nodlist, nullptr) \
    X(data, short*, land_order, nullptr)                     /* ntax: the search's taxa in data order, as the passes rank them */ \
    X(data, short*, land_cand, nullptr)                      /* hinod+1: a tree with a move applied */ \
    X(data, short*, land_path, nullptr)                      /* hinod: a rerooting path */ \
    X(data, land_xyz*, land_xxpt, nullptr)                   /* hinod: scratch positions of the second guess */ \
    X(data, uint32_t*, landsup_reservoir, nullptr)           /* per node, landsup_words words: bit s set when landmarks support its branch in the tree of slot s */ \
    X(data, uint64_t*, landsup_keys, nullptr)                /* per slot: the key of the tree its marks belong to, 0 none */ \
    X(data, int, landsup_words, 0)                           /* words of a node's row of landsup_reservoir */ \
    X(data, double*, land_set_lowered, nullptr)              /* per landmark weighting set: homoplasy a second guess takes off */ \
    X(state, int, warned_change_of_minimum, 0)               /* a search lowered a landmark minimum */ \
    X(state, uint64_t, land_moves_estimated, 0)              /* moves whose landmark score searches estimated */ \
    X(state, uint64_t, land_moves_rescored, 0)               /* moves searches scored exactly after the estimate */ \
    X(state, int, sch_warnd_low_mem, 0)                      /* searches warned of the low-memory algorithms */ \
    A(state, int, landerrmonitor, [101], {})                 /* errors of the search's estimates, by percent: too high */ \
    A(state, int, negerrmonitor, [101], {})                  /* too low */ \
    A(state, int, dynomonitor, [101], {})                    /* the same for the dynamic margin of one swap */ \
    A(state, int, negdynomonitor, [101], {}) \
    X(state, int, at_stage_plandsch_errmarg, 6)              /* the next stage of the margin, 6 none under way */ \
    /* --- settings of "lmark" --- */ \
    X(setting, int, landcells, 6)                            /* grid divisions per axis; "cells" */ \
    X(setting, int, divcells, 5)                             /* landcells - 1; "cells" */ \
    X(setting, int, shake_grid, 0)                           /* times the first grid is shaken; "shake" */ \
    X(setting, int, numsankiters, 1)                         /* nested refinements; "nest" */ \
    X(setting, double, sankiters_window, 1.0)                /* window of a refinement, in cells; "nest" */ \
    X(setting, int, iterate_landmarks, 1)                    /* iterative Fermat-point pass; "iterate" */ \
    X(setting, int, maxiters, 100000)                        /* most sweeps of that pass; "maxiters" */ \
    X(setting, double, itercut, 1e-6)                        /* smaller moves end it; "maxiters" */ \
    X(setting, int, add_termpoints, 1)                       /* taxa's points are candidates too; "termpoints" */ \
    X(setting, int, use_terms_only, 0)                       /* only the taxa's points; "termpoints -" */ \
    X(setting, int, shrink_frame, 0)                         /* frame shrunk for outliers; "shrink" */ \
    X(setting, int, skip_sankoff_cells, 0)                   /* cells far from a clade skipped; "skip" */ \
    X(setting, int, rescale_big, 0)                          /* each landmark scaled by its range; "inscale" */ \
    X(setting, int, use_low_mem_opt, 0)                      /* candidate distances per point; "lowmem" */ \
    X(setting, int, landsanklookahead, 0)                    /* look-ahead approximation in searches; "lookahead" */ \
    X(setting, int, max_refermat_depth, 5)                   /* depth of Fermat refinements of moves; "refine" */ \
    X(setting, int, max_refermat_iters, 2)                   /* their repetitions; "refine" */ \
    X(setting, double, plandsch_errmarg, 0.15)               /* error margin of move estimates; "errmargin" */ \
    X(setting, int, numstages_plandsch_errmarg, 2)           /* stages of a staged margin, 0 one margin; "errmargin" */ \
    A(setting, double, stage_plandsch_errmarg, [5], {0.05, 0.15}) /* margin of each stage; "errmargin" */ \
    A(setting, int, late_plandsch_errmarg, [6], {15, 66})    /* swap percentage where each stage begins; "errmargin" */ \
    X(setting, int, dyno_errmarg, 0)                         /* hundredths of sd for the last stage; "errmargin" */ \
    X(setting, int, report_curlanderrors, 0)                 /* searches report their errors; "errmargin +" */ \
    X(setting, double, min_coord_shif, 0.0)                  /* moves this small are no change; "maxprec" */ \
    X(setting, int, sample_configs, 0)                       /* resampling draws whole configurations; "confsample" */ \
    X(setting, int, show_htus, 0)                            /* mapping lists internal positions; "showhtus" */ \
    X(setting, short, nodito, -1)                            /* the one internal node listed, -1 all; "showhtus" */ \
    X(setting, int, use_permanent_threads, 0)                /* worker threads stay up; "xthreads" */ \
    X(setting, int, user_land_threads, -1)                   /* the user's thread count: -1 automatic, 0 serial; "threads" */ \
    X(state, int, threads_to_use, 0)                         /* threads of the pool, 0 serial */ \
    X(state, int, threads_are_up, 0)                         /* the pool runs */ \
    X(state, int, noted_land_threads, 0)                     /* the automatic count was announced */

VUK_STATE_BLOCK(LAND_STATE, land)

// Cost of an impossible candidate, and the mark of candidates not chosen.
constexpr double LAND_IMPOSSIBLE = 4294967295.0;
constexpr double LAND_NOT_CHOSEN = 100000.0;
// Most connecting lines "lmark connect" keeps.
constexpr int LAND_MAX_CONNECTIONS = 3000;
// Most points a configuration may have (the reading buffer).
constexpr int LAND_MAX_POINTS = 500;
