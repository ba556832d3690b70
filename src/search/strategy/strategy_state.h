// Settings and state of the search strategies: "bbreak" and "mult", tree
// fusing (and the hybridization settings "tfuse" sets), the ratchet, tree
// drifting and the recursion of sectorial searches. One row per global,
// X(life, type, name, default) or A(life, type, name, [dims], default), then
// what it holds and the command that sets it; shell/state_block.h says what
// the life column means and how the reset is derived.
#pragma once
#include "search/swap/swap_state.h"
#include "shell/state_block.h"
#include <cstdint>

// The six "mult" settings saved around an inner command block.
struct saved_mult_settings_rec {
    swapper_fn swapper;
    int ratchet_iters;
    int drift;
    int hold;
    int selected;
    int replications;
};

// The kind of sectorial search (ss_type): random sectors ("rss"), sectors
// from the constraint groups ("css"), the tree divided into exclusive
// sectors ("xss"), or one chunk around a chosen node ("dss").
enum ss_kind : int { ss_random = 1, ss_constrained = 2, ss_exclusive = 3, ss_diameter = 4 };

#define STRATEGY_STATE(X, A) \
    /* --- swapping settings of "bbreak" (kept between commands) --- */ \
    X(setting, unsigned char, bbreak_use_spr, 0)             /* bbreak swaps with SPR; "spr", "tbr" */ \
    X(setting, unsigned char, bbreak_nomulpars, 0)           /* one tree per tree swapped; "mulpars", "nomulpars" */ \
    X(setting, unsigned char, bbreak_fillonly, 0)            /* stop when the tree buffer is full; "fillonly" */ \
    X(setting, int, skip_spr_phase, 1)                       /* no SPR before TBR when a replication keeps one tree; "skipspr" */ \
    X(setting, int, use_late_plandsch_errmarg, 0)            /* landmark error margin restarts for the first tree; "stratswap" */ \
    X(state, int, cutswapis, 0)                              /* tree at which the last bbreak stopped */ \
    /* --- "mult" settings (kept between commands) --- */ \
    X(setting, int, mult_replications, 10)                   /* replications; "mult N", "replications" */ \
    X(setting, int, mult_hold, 10)                           /* trees kept per replication; "hold" */ \
    X(setting, swapper_fn, mult_swapper, tbrswap)            /* null: Wagner trees only; "wagner", "spr", "tbr" */ \
    X(setting, int, mult_ratchet_iters, 0)                   /* ratchet iterations per replication; "ratchet", "noratchet" */ \
    X(setting, int, mult_drift, 0)                           /* tree drifting per replication; "drift", "nodrift" */ \
    X(setting, unsigned char, mult_keepall, 0)               /* no final cleaning; "keepall", "nokeepall" */ \
    X(state, double, macro_last_numhits, 0)                  /* hits of the best score in the last mult (a double: scripts read it as one) */ \
    X(state, saved_mult_settings_rec, saved_mult_settings, {}) /* copy made by collect_and_reset_mult_options(1) */ \
    /* --- sectorial searches --- */ \
    X(state, int, use_user_ss_insts, 0)                      /* user commands run inside sectors */ \
    X(setting, ss_kind, ss_type, ss_random)           /* kind of sectors; "rss" "css" "xss" "dss" */ \
    X(setting, int, ssminsize, 45)                    /* first size of random sectors; "minsize" */ \
    X(setting, int, ssmaxsize, 45)                    /* largest size of random sectors; "maxsize" */ \
    X(setting, int, ssgrowfactor, 100)                /* percent growth of the size; "increase" */ \
    X(setting, int, ssmaxsubfactor, 50)               /* divisor of the selections per size; "selfactor" */ \
    X(setting, int, maxnumusersels, 0)                /* numbers of selections given; "selfactor =" */ \
    A(setting, int, numusersels, [30], {})            /* selections for the first, second, ... size */ \
    X(setting, int, ssmaxfailure, 0)                  /* failures in a row before the next size; "moveon" */ \
    X(setting, int, ssminfork, 10)                    /* constraint sectors: more branches than this; "minfork" */ \
    X(setting, int, ssmaxfork, 1000)                  /* ... and fewer than this; "maxfork" */ \
    X(setting, int, ssnumrounds, 3)                   /* rounds over the constraint groups; "rounds" */ \
    X(setting, int, serial_xss_chunkbeg, 8)           /* chunks of the first exclusive round; "xss B" */ \
    X(setting, int, serial_xss_chunkend, 12)          /* chunks the rounds move toward; "xss B-E" */ \
    X(setting, int, serial_xss_numrounds, 2)          /* exclusive rounds; "xss B-E+R" */ \
    X(setting, int, serial_xss_tbr_freq, 4)           /* global TBR after so many changed rounds; "xss B-E+R-G" */ \
    X(setting, int, serial_xss_use_even_sizes, 0)     /* chunks of even size; "xeven" */ \
    X(setting, int, xss_addroot, 0)                   /* a chunk for the base of the tree; "chkroot" */ \
    X(setting, int, xss_use_even_sizes, 1)            /* parallel exclusive sectors of even size ("dido begin ... sectors *") */ \
    X(setting, int, addtopsectmin, 10)                /* parallel node sector: a child with so many descendants or more is opened ("sectors ! >X") */ \
    X(setting, int, addtopsectmax, 100)               /* ... and with so many or fewer ("sectors ! <Y") */ \
    X(setting, int, dss_center, 0)                    /* centre node of the diameter sector; "dss N" */ \
    X(setting, int, dss_diameter, 0)                  /* its diameter; "dss N D" */ \
    X(setting, int, ssnumstarts, 3)                   /* random addition starts of small sectors; "starts" */ \
    X(setting, int, ssgotodrift, 75)                  /* sectors this large are drifted; "godrift" */ \
    X(setting, int, ssdriftcycles, 6)                 /* drifting cycles of a sector; "drift" */ \
    X(setting, int, ssgotocomb, 0)                    /* sectors this large get the combined analysis; "gocomb" */ \
    X(setting, int, sscombstarts, 4)                  /* starts of the combined analysis; "combstarts" */ \
    X(setting, int, num_fuses_all_starts, 0)          /* fusing rounds of the trees of all starts; "fuse" */ \
    X(setting, int, sstakequals, 0)                   /* sector trees of equal score are taken; "equals" */ \
    X(setting, int, ssglobaltbr, 10)                  /* global TBR after so many substitutions; "global" */ \
    X(setting, int, ss_large_globaltbr, 10)           /* the same for large sectors; "dglobal" */ \
    X(setting, double, ssstopscore, 0)                /* stopping score, stored and shown; "findscore" */ \
    X(setting, int, sectsch_keepall, 0)               /* no cleaning of the trees at the end; "keepall" */ \
    X(setting, int, ss_maxrecurse, 0)                 /* levels of user instructions; "recurse" */ \
    X(setting, int, is_tracked_sectsch, 0)            /* user instructions track nodes; "track" */ \
    X(state, double, grand_overall_bestscore, -1)     /* best whole-tree score of a search with user instructions */ \
    X(state, int, ss_dosingle_tree, -1)               /* "tree N" of the sectsch command running, -1 all trees */ \
    /* --- fusing and hybridization settings ("tfuse:") --- */ \
    X(setting, int, fuserounds, 5)                    /* rounds of fusing done by "tfuse"; "rounds" */ \
    X(setting, int, fusebeststart, 1)                 /* the first round starts from the best tree; "beststart" */ \
    X(setting, int, fusekeepall, 1)                   /* "tfuse" keeps every tree made, marks sources; "keepall" */ \
    X(setting, int, fuseminfork, 3)                   /* least branches of an exchanged group's consensus node; "minfork" */ \
    X(setting, int, fuseswapit, 1)                    /* a tree improved by fusing is swapped with TBR; "swap" */ \
    X(setting, int, fusetakequals, 0)                 /* exchanges of equal score are accepted; "equals" */ \
    X(setting, int, choose_bestonly, 0)               /* only the best exchange of a pair is made; "choose" */ \
    X(setting, int, fuserepeat, 0)                    /* a pair is fused again while exchanges are made; "repeat" */ \
    X(setting, int, fusereroots, 0)                   /* random rootings tried for each pair; "xroot" */ \
    X(setting, int, fuse_hybridize, 0)                /* "tfuse" hybridizes instead of fusing; "hybridize" */ \
    X(setting, unsigned char, fusepicktype, 0)        /* "tfuse" chooses by the fuse-proportion score; "picktype" */ \
    X(setting, double, autoselect_limit, 1.5)         /* below it hybridization, else fusing; "picktype F" */ \
    X(setting, int, hyb_numinrounds, 1000)            /* hybridizations per round; "hybridize N" */ \
    X(setting, int, hyb_outrounds, 1)                 /* rounds of hybridization; "hybridize N*R" */ \
    X(setting, int, hyb_samplesize, 50)               /* trees carried to the next round; "hybridize N*R/S" */ \
    X(setting, int, hyb_autostop, 3)                  /* rounds without improvement before stopping; "autostop" */ \
    X(setting, int, hyb_replacetrees, 1)              /* better hybrids replace their sources; "replace" */ \
    X(setting, int, hybrid_prevent_clog, 15)          /* growth of the tree set that keeps only the best part; "clog" */ \
    X(setting, int, hyb_legperc, 5)                   /* read by hybridization only */ \
    /* --- fusing state --- */ \
    X(state, int, fuse_basesteps, 0)                  /* base steps of the packed data, taken by each dofuse */ \
    X(state, int, fusesdone, 0)                       /* rounds completed by the last fusing or hybridization */ \
    X(state, int, mark_source_trees, 0)               /* 1: mark the sources of exchanges; 2: some were marked */ \
    X(state, int, change_trees_in_mem, -1)            /* real trees in memory while dofuse narrows trees_in_mem */ \
    X(state, int, skip_seed_nit, 0)                   /* the caller seeded the generator; dofuse does not reseed */ \
    /* --- settings of the combined driver ("xmult:") --- */ \
    X(setting, int, xmult_replications, 4)            /* replications of each round (0 counts as 1); "replications" */ \
    X(setting, int, xmult_hits, 1)                    /* hits of the target after which the run stops; "hits" */ \
    X(setting, int, xmult_hold, 1)                    /* most trees kept per replication; "hold" */ \
    X(setting, int, xmult_rss, 1)                     /* random sectorial searches in each replication; "rss" */ \
    X(setting, int, xmult_css, 1)                     /* constraint-based sectorial searches; "css" */ \
    X(setting, int, xmult_xss, 0)                     /* exclusive sectorial searches; "xss" */ \
    X(setting, int, xmult_xmix, 0)                    /* every replication of a set is autoconstrained; "xmix" */ \
    X(setting, int, xmult_prvmix, 0)                  /* the last tree in memory constrains the first; "prvmix" */ \
    X(setting, int, xmult_autoconst, 1)               /* stage of the autoconstraint: 1 Wagner, 2 SPR, 3 TBR; "autoconst" */ \
    X(setting, int, xmult_fuse_rounds, 1)             /* rounds of each fusing of a round's trees; "fuse" */ \
    X(setting, int, xmult_drift_cycles, 5)            /* drifting cycles in each replication; "drift" */ \
    X(setting, int, xmult_ratchet_iters, 0)           /* ratchet iterations in each replication; "ratchet" */ \
    X(setting, double, xmult_targetscore, -1)         /* score each round must reach, -1 none; "targetscore" */ \
    X(setting, double, xmult_giveupscore, -1)         /* a replication stops at this score, -1 none; "giveupscore" */ \
    X(setting, int, xmult_update, 1)                  /* a better score becomes the target; "update" */ \
    X(setting, int, xmult_multiply, 1)                /* fuse a round's trees taking equal exchanges; "multiply" */ \
    X(setting, int, xmult_dumpfuse, 0)                /* drop trees of a fusing that misses the target; "dumpfuse" */ \
    X(setting, int, xmult_keepall, 0)                 /* keep the trees of all rounds; "keepall" */ \
    X(setting, int, xmult_verbose, 0)                 /* verbose reports; "verbose" */ \
    X(setting, int, xmult_consense, 0)                /* consensus stabilizations to reach, 0 none; "consense" */ \
    X(setting, int, xmult_confactor, 75)              /* percent of the hits since the last stabilization; "confactor" */ \
    X(setting, int, xmult_conbase, 5)                 /* hits before the first consensus check; "conbase" */ \
    X(setting, int, xmult_conmax, 12)                 /* largest interval between checks, 0 none; "conmax" */ \
    X(setting, int, xmult_chklevel, 0)                /* rounds between level checks, 0 none; "chklevel" */ \
    X(setting, unsigned char, xmult_level_by_steps, 0) /* level checks move the level by steps; "chklevel +" */ \
    X(setting, int, xmult_gfuse, 0)                   /* fuse all trees every so many rounds; "gfuse" */ \
    X(setting, int, xmult_hfuse, 0)                   /* hybridize all trees every so many rounds; "hfuse" */ \
    X(setting, int, xmult_retouch, 0)                 /* loop turns that retouch the round's trees; "retouch" */ \
    X(state, signed char*, xmult_contaxa, nullptr)    /* taxa (search numbering) left out of the consensus; "/" */ \
    X(setting, double, driver_autoselect_limit, 1.5)  /* fuse-proportion score at or above which fusing is picked; "picktype" */ \
    X(setting, double, hybrid_extra_repls_factor, 5.0) /* with picking, hybridization starts from this many builds; "hybrid x" */ \
    X(setting, double, level_change_val, 0.25)        /* step of a level check in step mode; "chklevel +" */ \
    X(setting, double, curlevel, 0)                   /* current search level; "level"; reading data sets 1.5 */ \
    X(setting, int, num_rebuilds, 0)                  /* rebuilding cycles in each replication; "rebuild" */ \
    X(setting, int, dotreehyb, 0)                     /* hybridize a round's trees; "hybrid" */ \
    X(setting, int, driver_autoselect_ga, 0)          /* pick fusing or hybridization by score; "picktype" */ \
    X(state, int, hitsdone, 0)                        /* hits of the running or last xmult */ \
    /* --- fixed-pinion settings ("pfijo:") --- */ \
    X(setting, int, ratss_chunksize, 500)             /* chunk size in taxa; "chunksize" */ \
    X(setting, int, ratssminsels, 30)                 /* cycles per tree; "numsels" */ \
    X(setting, int, ratssgoback, 0)                   /* a worse drifting round goes back to the best tree; "goback" */ \
    X(setting, unsigned char, ratss_nokeepall, 0)     /* clean the trees at the end; "nokeepall" */ \
    X(setting, int, ratss_autofuse, 0)                /* fuse the cycle trees every so many cycles; "autofuse N" */ \
    X(setting, int, ratss_autofuse_fuses, 3)          /* rounds of each of those fusings; "autofuse N R" */ \
    X(setting, int, ratss_driftcycles, 4)             /* drifting rounds after each cycle's TBR; "drift N" */ \
    X(setting, double, ratss_fitd, 3.0)               /* their absolute fit difference; "drift N F" */ \
    X(setting, double, ratss_rfitd, 0.1)              /* their relative fit difference; "drift N F R" */ \
    X(setting, double, ratssconcav, 50.0)             /* HTU substitution constant, 1000 - 10 K; "phtus K" */ \
    /* --- ratchet settings ("ratchet:") --- */ \
    X(setting, int, ratiters, 50)                     /* iterations, 0-100000; "iterations" */ \
    X(setting, int, ratshift, 40)                     /* moves accepted in a perturbation phase; "numsubs"; reading data sets it */ \
    X(setting, int, ratequals, 1)                     /* the cycle holds an equally weighted iteration; "equals" */ \
    X(setting, int, ratupfact, 4)                     /* percent chance of doubling a weight; "upfactor" */ \
    X(setting, int, ratdnfact, 4)                     /* percent chance of setting a weight to 0; "downfactor" */ \
    X(setting, int, ratgiveupperc, 99)                /* the perturbation stops at this percentage of its clips; "giveup" */ \
    X(setting, int, ratfusefreq, 0)                   /* fusing of the trees found every so many iterations; "fusefreq" */ \
    X(setting, int, ratfuserounds, 3)                 /* rounds of each fusing; "fusefreq N x R" */ \
    X(setting, int, ratfusedump, 1)                   /* a fusing that finds nothing better drops the worse trees; "dumpfuse" */ \
    X(setting, int, rathard, 0)                       /* autoconstrained iterations but every N-th; "autoconst" */ \
    X(setting, double, ratstop, 0)                    /* stop at this score or below (0 never); "findscore" */ \
    X(setting, int, dotradrat, 0)                     /* the perturbation is plain TBR; "tradrat" */ \
    X(setting, int, slquickrat, 1)                    /* under self-weighting, skip the search phase at the best score */ \
    /* --- drift settings ("drift:") --- */ \
    X(setting, int, dftiters, 30)                     /* cycles, 0-100000; "iterations" */ \
    X(setting, int, dftshift, 60)                     /* moves accepted in a perturbation phase; "numsubs"; reading data sets it */ \
    X(setting, int, dftgiveupperc, 99)                /* the perturbation stops at this percentage of its clips; "giveup" */ \
    X(setting, double, dftmaxabs, 1.0)                /* largest absolute fit difference accepted; "fitdiff" */ \
    X(setting, double, dftmaxrel, 0.2)                /* largest relative fit difference accepted; "rfitdiff" */ \
    X(setting, int, dfttakequals, 1)                  /* even cycles take only moves not worse; "equals" */ \
    X(setting, int, dftfusefreq, 0)                   /* fusing of the trees found every so many cycles; "fusefreq" */ \
    X(setting, int, dftfuserounds, 3)                 /* rounds of each fusing; "fusefreq N x R" */ \
    X(setting, int, dftfusedump, 1)                   /* a fusing that finds nothing better drops the worse trees; "dumpfuse" */ \
    X(setting, int, dftnumflat, 0)                    /* first cycles that use the "flat" limits; "flat" */ \
    X(setting, double, dftrflat, 0)                   /* largest relative fit difference of the flat cycles; "rflat" */ \
    X(setting, int, dftflatshift, 60)                 /* moves of the flat cycles; "flatnumsubs" */ \
    X(setting, int, dfthard, 0)                       /* autoconstrained cycles but every N-th; "autoconst" */ \
    X(setting, double, dftstop, 0)                    /* stop at this score or below (0 never); "findscore" */ \
    X(setting, int, dft_skippert, 0)                  /* no perturbation, only moves not worse; "nopert" */ \
    X(state, int, display_island_message, 0)          /* the last drift stopped on an island of one tree */

VUK_STATE_BLOCK(STRATEGY_STATE, strategy)

