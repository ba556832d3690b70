// Settings and state of consensus, support and tree comparison: the group
// table and node sets of one calculation, the cuts of the frequency methods,
// the average support of the last count and the settings of the comparisons.
// One row per global, X(life, type, name, default), then what it holds and
// the command that sets it; shell/state_block.h says what the life column
// means. The tables of a calculation live only inside it.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

// One entry of the group table; its bit set is the row of the same index in gsbits.
// A group is pending (not yet counted for the tree being read) while its stamp
// differs from the tree's; the groups are chained by hash of their sets, each
// chain from the last stored to the first.
struct shape_map_rec;

struct group_rec {
    int16_t size;                         // taxa in the group
    int32_t count;                        // summed rule marks of the nodes holding it
    int32_t stamp;                        // the last tree that counted it
    int16_t first;                        // first non-zero word of the set (bitwords when none)
    int16_t last;                         // last non-zero word (0 when none)
    int32_t chain;                        // next group of its hash chain, -1 at the end
};

// A taxon set (group_bits_rec) is a row of bitwords + 1 words: bit t%32 of word
// t/32 for taxon t, then the exclusive-or of those words, compared first.

#define CONSENSUS_STATE(X, A) \
    /* --- group table and node sets (valid during one calculation) --- */ \
    X(state, const short*, bistree, nullptr)                 /* the tree whose node sets are computed */ \
    X(state, int, nodcnt, 0)                                 /* node slots in use in bistree (its entry nt) */ \
    X(state, int, bitwords, 0)                               /* words of a taxon set: (nt+31)/32 */ \
    X(state, uint32_t**, nodbits, nullptr)                   /* per node of bistree its set (nodz rows) */ \
    X(state, short*, nodtaxa, nullptr)                       /* per node of bistree its included taxa */ \
    X(state, group_rec*, gsstored, nullptr)                  /* the groups stored (high end of the arena) */ \
    X(state, uint32_t**, gsbits, nullptr)                    /* their sets (row table at the low end) */ \
    X(state, int, gsnum, 0)                                  /* groups stored; lowered only before formtree */ \
    X(state, int, gsroom, 0)                                 /* entries allocated */ \
    X(state, int, gsmincount, 0)                             /* count a group needs to match and to become a node */ \
    X(state, int, consnt, 0)                                 /* taxa taking part (nt less the excluded) */ \
    X(state, int, storenomore, 0)                            /* addgroups counts but stores no new groups */ \
    X(state, int, excluding_taxa, 0)                         /* some taxa are left out of this calculation */ \
    X(state, double, dblcut, 0)                              /* value a group needs in formtree_doublep */ \
    X(state, int32_t*, gscontra, nullptr)                    /* per stored group the largest count contradicting it (docontra) */ \
    X(state, int*, gstreeends, nullptr)                      /* per tree read the groups stored after it (docontra) */ \
    /* --- consensus settings ("unshared" lives with the tree reader) --- */ \
    X(setting, int, use_low_budget_only, 0)                  /* always the low-memory algorithms; "nelsen <" / "nelsen >" */ \
    X(state, int, lowmem_noted, 0)                           /* the low-memory note was printed in this run */ \
    X(setting, int, majorcut, 50)                            /* cut of "majority" and "freqlist" (50-100); "majority =N" */ \
    X(setting, int, freqdifcut, 0)                           /* cut of "freqdifs" and "freqdlist" (0-100); "freqdifs =N" */ \
    X(state, int, usetables, 0)                              /* the reference tree was given as "(N)": values as a table */ \
    X(state, int, gsfromtree, -1)                            /* reference tree whose groups are counted; -1 builds a consensus */ \
    X(state, int, gscut, 0)                                  /* cut percentage of the count in progress */ \
    X(state, int, use_single_tree, 0)                        /* docontra compares a reference tree's groups whatever the counts */ \
    X(state, int, prunnel_contra, 0)                         /* docontra shows no progress */ \
    X(state, int, prunnel_full_only, 0)                      /* the pruned consensus evaluates on full trees only (tests) */ \
    X(state, double, jaksumtotfreq, 0)                       /* average group support of the last count; "lastsupp" */ \
    /* --- tree comparisons --- */ \
    X(setting, int, cyclesize, 5)                            /* random orders per stabilization cycle of "mixtrees =[J k]" */ \
    X(setting, int, minimpro, 0)                             /* least nodes a pruning must gain to be reported; "prunnelsen >N" */ \
    X(setting, double, taxremwt, 0.5)                        /* penalty factor of pruned taxa in "prupdn" (":F"); reset by each run */ \
    X(state, unsigned char, compcont, 0)                     /* "tcomp": 1 only compatible groups ("["), 2 only contradictory ("]") */ \
    /* --- SPR distances ("sprdiff"; sprdiff_kkk and forbid_time_viols live with the swapper) --- */ \
    X(setting, int, use_node_distances, 0)                   /* moves weighted by the distance they move a subtree; "sprdiff [" and "]" */ \
    X(setting, int, count_resolving_moves, 0)                /* moves resolving or collapsing polytomies are added; "sprdiff: polycount" */ \
    X(setting, int, combined_est, 1)                         /* with passes, stratified and regular replications alternate; "sprdiff N+S", "NxS" */ \
    X(state, int, rawnumber, 0)                              /* unweighted moves of the last estimate (resolve/collapse moves included) */ \
    X(state, int, srcispoly, 0)                              /* the source tree of the last estimate has a polytomy */ \
    X(state, int, tgtispoly, 0)                              /* its target has one (looked at only when polytomy moves count) */ \
    X(state, int, shortest_collref, 0)                       /* resolve/collapse moves of the last estimate */ \
    X(state, int, treematrix_chars, 0)                       /* characters of the tree matrix: its length once every group is there */ \
    X(state, short*, mixsz, nullptr)                         /* taxa of each node of the mixing tree (one computation) */ \
    X(state, short*, lastinmix, nullptr)                     /* highest taxon of each node of the mixing tree */ \
    X(state, short*, tttomix, nullptr)                       /* per node of the work tree, the mixing-tree node of its group */ \
    /* --- PCR values and pruning ("tcomp !", "pcrprune"; arena, one command) --- */ \
    X(state, int, pcr_worstn, 0)                             /* report only the worst N distinct values (0 all) */ \
    X(state, signed char*, pcr_treesel, nullptr)             /* per tree of the buffer: taken (> 0) */ \
    X(state, signed char*, pcr_taxsel, nullptr)              /* per taxon: taken (> 0) */ \
    X(state, int, pcr_ntrees, 0)                             /* trees taken */ \
    X(state, int, pcr_ntax, 0)                               /* units of the reduced trees */ \
    X(state, int, pcr_units, 0)                              /* units the tables were made for */ \
    X(state, double*, pcr_values, nullptr)                   /* per taxon (per unit while pruning); -1 not reported */ \
    X(state, short**, pcr_redtrees, nullptr)                 /* the reduced trees, 2n-1 entries each */ \
    X(state, short*, pcr_redtotax, nullptr)                  /* taxon of each unit */ \
    X(state, uint32_t*, pcr_triplets, nullptr)               /* triplet table: one bit array per pair of units */ \
    X(state, int32_t*, pcr_pair_at, nullptr)                 /* word of the array of pair i, j at i*n + j */ \
    X(state, int, pcr_tripbits, 0)                           /* bits per field of the table: 1, or 2 with inference */ \
    X(state, int, pcr_mintrees, 0)                           /* trees that must share a resolution */ \
    X(state, unsigned char*, pcr_pruned, nullptr)            /* per unit: pruned */ \
    X(state, short*, pcr_unitmap, nullptr)                   /* per unit: the taxon or consensus node it stands for */ \
    X(state, unsigned char*, untouchable, nullptr)           /* per node: never pruned (value taken as 1) */ \
    X(setting, double, pcr_taxremwt, 0.5)                    /* cost K of removing a taxon in the majority score; "pcrprune :K" */ \
    X(setting, int, pcrmajfreq, 50)                          /* frequency at which a triplet counts as shared (majority); "pcrprune (majority F)" */ \
    X(state, shape_map_rec*, shape_map, nullptr)             /* group mapping of shape comparison and label matching (one search) */ \
    X(setting, int, outshpcycles, 4)                         /* starting points of shape comparison and label matching; "shpcomp xJ" */ \
    X(setting, int, inshpcycles, 30)                         /* cycles per starting point; "shpcomp x J K" */ \
    X(setting, int, fixrounds, 5)                            /* L: up to 2L rounds per cycle; "shpcomp x J K L" */ \
    X(setting, int, inshpperc, 10)                           /* random switches between cycles, percent of the taxa */ \
    X(setting, int, outshpperc, 25)                          /* random switches between starting points, percent of the taxa */ \
    X(setting, int, equalize_bremer, 1)                      /* label matching scores the semi-strict (1) or strict (0) consensus; "matchtax +/-" */ \
    X(setting, int, misspenalty, 0)                          /* penalty P of a taxon left without partner; "matchtax :P" */ \
    X(setting, int, labelmatchruns, 50)                      /* runs of heuristic label matching; "matchtax ![N]" */ \
    /* --- Bremer supports ("bsupport", "bremlist"; the kind and the combination read by swap-based supports) --- */ \
    X(setting, float, bremercut, 0)                          /* groups below it (from memory) or at most it (TBR) collapse; "bsupport =" */ \
    A(setting, char, bremer_format, [8], "%.0f")             /* printf format of absolute supports and cuts; set_support_precision */ \
    X(state, double, besbrescore, 4294967295.0)              /* best score of the trees swapped ("!+") */ \
    X(state, double, brescorediff, 0)                        /* own difference of the tree being swapped ("!+") */ \
    X(setting, double, bremer_combine_prob, 0.36)            /* probability of the combined supports */ \
    X(setting, double, bremer_combine_ultrafactor, 1.0)      /* factor of the combined supports */ \
    X(setting, int, use_alt_combrem, 0)                      /* which combination formula */ \
    /* --- resampling and consensus estimation --- */ \
    X(state, int, jaktag, 0)                                 /* lock of the replication trees while a run goes on */ \
    X(setting, int, jaksummaries, 2)                         /* summaries: 1 frequency, 2 GC, 4 slopes; "resample" */ \
    X(setting, int, jakkind, 0)                              /* 0 symmetric, 1 jackknife, 2 Poisson, 3 bootstrap; "resample" */ \
    X(setting, int, jakreps, 100)                            /* replications; "resample replications" */ \
    X(state, int, numjakreplicationsdone, 0)                 /* replications of the running resampling done (slave reports) */ \
    X(setting, int, symprob, 33)                             /* probability of change of "sym"; "resample probability" */ \
    X(setting, int, delprob, 36)                             /* deletion probability of "jak"; "resample probability" */ \
    X(setting, int, jakfreqcut, 50)                          /* cut of the frequency summary; "resample cut" */ \
    X(setting, int, jakgccut, 0)                             /* cut of the GC summary; "resample cut" */ \
    X(setting, int, jaknozerowt, 0)                          /* "sym" halves weights instead of deleting; "nozerowt" */ \
    X(setting, int, jaksavetrees, 0)                         /* keep each replication's consensus; "savetrees" */ \
    X(setting, int, boot_softening, 0)                       /* extra draws of the bootstraps, 0-100; "softboot" */ \
    X(setting, int, qnelreps, 15)                            /* runs of "qnelsen replications" */ \
    X(setting, int, qnelselect, 100)                         /* percentage of runs kept by score; "qnelsen select" */ \
    X(setting, int, qnelstrictperc, 25)                      /* best runs whose strict consensus is taken; "strictperc" */ \
    X(setting, int, qnelcut, 85)                             /* cut of the majority of the kept runs; "majorcut" */

VUK_STATE_BLOCK(CONSENSUS_STATE, consensus)
