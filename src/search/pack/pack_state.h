// Settings and state of the packed search: search numbering, the packed cells
// and records, the insertion checkers in force, search constraints, implied
// weighting and fusing tables, the search scratch arrays and the status line.
// One row per global, X(life, type, name, default) or A(life, type, name,
// [dims], default), then what it holds and the command that sets it;
// shell/state_block.h says what the life column means. Every buffer under
// schtag is a data row; the counts describing a packing are state, read only
// while packtag says the packing is current.
#pragma once
#include "kernels/downpass.h"
#include "shell/state_block.h"
#include <cstdint>

struct node_sets_rec;
struct node_sets16_rec;
struct cost_vectors_rec;
struct cont_node_rec;
struct search_char_rec;
struct cont_search_rec;
struct pack_form_rec;
struct packed_place_rec;
struct good_dest_rec;
struct node_cluster_rec;

// The insertion-check state shared by the callers and the checkers.
struct insert_check_rec {
    const uint32_t* insert_set;           // cells inserted
    const uint32_t* target_set;           // cells of the target branch
    double bound;                         // a check gives up as soon as the cost passes it
    double cost;                          // cost found by the last check that passed
    int32_t within_bound;                 // the last check stayed within the bound
};

// Distinct weights of one field size while weight classes are formed.
struct weight_class_list_rec {
    uint32_t* first;       // first listed weight (weights pass 16 bits)
    uint32_t* end;         // one past the last
    uint32_t* counts;      // fields per listed weight
};

using insert_checker_fn = void (*)();
using union_checker_fn = void (*)(const uint32_t* s, const uint32_t* a, const uint32_t* b);
using unpacked_checker_fn = void (*)(int x, int y, int mode);
using unpacked_union_fn = void (*)(int s, int a, int b);
using clip_diff_fn = void (*)(int clip, int sister);
using rfd_fn = double (*)(int rooting, int dest);
// How far schoptimize goes: the score by a down pass; then also the final and
// branch sets of the internal nodes by an up pass; of the terminals too; or,
// on the down sets the last pass left, only the up pass (no score).
enum sch_mode : int { sch_score = 1, sch_inner_sets = 2, sch_all_sets = 3, sch_up_only = 4 };

// The algorithm the status line shows (curalg), in the order of its labels:
// "WAG", "SPR", "TBR", "SECT", "DRIFT", "RAT", "FUSE", "PINON", "HYB", "REB".
enum search_alg : int {
    alg_wagner,
    alg_spr,
    alg_tbr,
    alg_sectors,
    alg_drift,
    alg_ratchet,
    alg_fuse,
    alg_pinon,
    alg_hybrid,
    alg_rebuild,
    num_algs
};

using move_checker_fn = int (*)(good_dest_rec* end, good_dest_rec* best, int clip, int rooting, int sister);

#define PACK_STATE(X, A) \
    /* --- search settings --- */ \
    X(setting, int, use_alt_bit_searches, 2)                 /* 64-bit words for uniform weights; "bbreak: xbits / noxbits" */ \
    X(setting, double, suboptimal, 0)                        /* tolerance above the best score; "subopt" */ \
    X(state, double, suboptimal_limit, 0)                    /* current bound for keeping trees */ \
    X(setting, double, relative_suboptimal, 0)               /* relative fit difference limit; "subopt" */ \
    X(setting, int, user_wants_ands, 0)                      /* union/intersection filters asked for; swapping options */ \
    X(setting, int, use_ordering, 0)                         /* ordered form of the filters; swapping options */ \
    X(state, int, clustersize, 15)                           /* node-cluster size; swapping options, init_clustersize */ \
    X(setting, int, mem_slack_for_sectors, 0)                /* percentage of extra records and cells; sector settings */ \
    X(state, int, skip_pack_one, 0)                          /* pack_one_tree and unpack_one_tree leave trees alone */ \
    X(state, int, pack_keeps_all_states, 0)                  /* the pack holds the uninformative characters and states too, which the ambiguous collapsing rule and rule 3 read */ \
    /* --- search numbering --- */ \
    X(data, short*, gotopack, nullptr)                       /* nodz+1: search number of each data node, -1 inactive */ \
    X(state, int, hinod, 0)                                  /* nodes of a binary search tree, 2*ntax-1 */ \
    X(state, int, trees_are_packed, 0)                       /* the trees in memory are in search numbering */ \
    /* --- size classes (arpacnc and arpaccells point at these) --- */ \
    X(state, int, nc2, 0)                                    /* 2-bit fields while packing, then the cell boundary */ \
    X(state, int, nc4, 0)                                    /* 4-bit fields, then boundary */ \
    X(state, int, nc8, 0)                                    /* 8-bit fields, then boundary */ \
    X(state, int, nc16, 0)                                   /* 16-bit Fitch characters */ \
    X(state, int, nc32, 0)                                   /* 32-bit Fitch characters */ \
    X(state, int, ncsan16, 0)                                /* step-matrix characters of at most 16 states */ \
    X(state, int, ncsan32, 0)                                /* step-matrix characters with a higher state */ \
    X(state, int, nc2cells, 0)                               /* cells of 2-bit fields */ \
    X(state, int, nc4cells, 0)                               /* cells of 4-bit fields */ \
    X(state, int, nc8cells, 0)                               /* cells of 8-bit fields */ \
    X(state, int, nc2_64, 0)                                 /* the boundaries in 64-bit words (64-bit option) */ \
    X(state, int, nc4_64, 0) \
    X(state, int, nc8_64, 0) \
    X(state, int, have_64bit_cells, 0)                       /* the 2/4/8-bit regions hold even cell counts */ \
    X(state, downpass_fn, packed_downpass, downpass64)       /* whole-tree down pass of 64-bit cells, widest the processor runs */ \
    X(state, bool, reopt_avx512, false)                      /* re-optimization node steps in AVX-512 (the processor runs it) */ \
    X(state, int, type32shift, 0)                            /* first 32-bit Fitch cell */ \
    X(state, int, san16shift, 0)                             /* first 16-bit step-matrix cell */ \
    X(state, int, san32shift, 0)                             /* first 32-bit step-matrix cell */ \
    X(state, int, char_cells, 0)                             /* cells per node */ \
    X(state, int, cell_stride, 0)                            /* cells between the rows of two nodes (even) */ \
    /* --- search records --- */ \
    X(state, int, num_packed_chars, 0)                       /* records of the 2/4/8-bit fields */ \
    X(state, int, non_sankoff_chars, 0)                      /* first step-matrix record */ \
    X(state, int, num_sankoff_chars, 0)                      /* step-matrix characters packed */ \
    X(state, int, totnc, 0)                                  /* records */ \
    X(state, int, packed_chars_alloc, 0)                     /* records allocated (sector slack) */ \
    X(state, int, packed_cells_alloc, 0)                     /* cells allocated per node (sector slack) */ \
    X(data, search_char_rec*, indcc, nullptr)                /* totnc records */ \
    X(data, int32_t*, globwts, nullptr)                      /* per cell, the weight of its weight class */ \
    X(data, int32_t*, tbrbufsteps, nullptr)                  /* per record, saved step counts */ \
    X(data, int32_t*, conttbrbufsteps, nullptr)              /* per continuous character */ \
    X(data, packed_place_rec*, packed_place, nullptr)        /* per data character, where it was packed */ \
    /* --- node records --- */ \
    X(data, node_sets_rec*, pembas, nullptr)                 /* records as allocated (nodz) */ \
    X(data, node_sets_rec*, pem, nullptr)                    /* working copy (hinod) */ \
    X(data, node_sets16_rec*, spem16, nullptr)               /* views of the unpacked regions (null when empty) */ \
    X(data, node_sets_rec*, xpem32, nullptr) \
    X(data, node_sets16_rec*, spemsan16, nullptr) \
    X(data, node_sets_rec*, xpemsan32, nullptr) \
    X(data, cost_vectors_rec*, costmat, nullptr)             /* per node, with step-matrix characters */ \
    X(data, cost_vectors_rec*, wkcostmat, nullptr)           /* working copy */ \
    X(data, cont_node_rec*, contmat, nullptr)                /* 2*ntax records, with continuous characters */ \
    X(data, cont_search_rec*, contcodes, nullptr)            /* num_cont records */ \
    /* --- scalars of the packed data --- */ \
    X(state, int, step_lag, 0)                               /* steps left out of the cells */ \
    X(state, double, continuous_step_lag, 0)                 /* length of uninformative continuous characters */ \
    X(state, double, continuous_length, 0)                   /* weighted length x1000 of the packed continuous characters */ \
    X(state, int, num_cont, 0)                               /* packed continuous characters */ \
    X(state, int, true_num_cont, 0)                          /* all active continuous characters */ \
    X(state, int, uniform_weights, 0)                        /* every field weighs 1 */ \
    X(state, int, store_individual_weights, 0)               /* every field has its own weight */ \
    X(state, int, have_unpacked, 0)                          /* unpacked passes must run */ \
    X(state, int, have_asymmetric, 0)                        /* some step matrix is asymmetric */ \
    X(state, int, nform, 0)                                  /* informative characters while packing */ \
    X(state, int, common_weight, 0)                          /* weight of the first informative character */ \
    X(state, int, weights_multiplied, 0)                     /* a Fitch-like step matrix had its weight multiplied */ \
    A(state, uint32_t, con_cha, [32], {})                    /* codes of the states of the character being packed */ \
    X(data, pack_form_rec*, pack_forms, nullptr)             /* while packing (high end) */ \
    X(data, pack_form_rec*, pack_forms_end, nullptr) \
    A(data, weight_class_list_rec, ar_wtclass, [3], {})      /* while packing (high end) */ \
    A(state, int, artotal_wt_classes, [3], {}) \
    X(state, unsigned char, sch_ands_on, 0)                  /* the filters are in force for this search */ \
    /* --- the insertion checkers in force (set_score_checkers) --- */ \
    X(state, insert_check_rec, ichk, {})                     /* the shared check state */ \
    X(state, insert_checker_fn, insert_checker, nullptr)     /* packed fields, insert_set on target_set */ \
    X(state, union_checker_fn, insert_checker_union, nullptr) /* packed fields, one set on a union of two */ \
    X(state, unpacked_checker_fn, unpacked_checker, nullptr) /* unpacked kinds, node or cluster */ \
    X(state, unpacked_union_fn, unpacked_checker_union, nullptr) /* unpacked kinds, one node on two */ \
    X(state, clip_diff_fn, fill_onclip_diff, nullptr)        /* clip-fit differences of the weighting */ \
    X(state, rfd_fn, relative_fit_difference, nullptr)       /* relative fit difference of a move */ \
    X(state, double, xdozolf_rfd_setdiff, 0)                 /* fall of the summed set scores caused by the clip */ \
    X(state, double, onclip_total, 0)                        /* what the last clip removed (steps x weights, or fits) */ \
    X(state, double, onclip_asym_total, 0)                   /* the part of it from asymmetric step matrices */ \
    X(state, double, twodimdec, 0)                           /* the landmark part of what the last clip removed */ \
    X(state, double, curlandup, 0)                           /* landmark score rise of the move being judged */ \
    X(state, double, curlanddn, 0)                           /* landmark score fall of the move being judged */ \
    X(state, int, rfd_clipped_node, -1)                      /* clipped node, for the relative fit differences */ \
    X(state, int, rfd_root_node, -1)                         /* rerooting node cached by the relative fit differences */ \
    X(state, double, rfd_root_better, 0)                     /* B of the rerooting cached for rfd_root_node */ \
    X(state, double, rfd_root_worse, 0)                      /* W of it */ \
    X(state, int, zero_skip_cluster, -1)                     /* cluster whose skip mask is ignored during a filtered re-optimization */ \
    /* --- the search module --- */ \
    X(data, short*, sch_curtree, nullptr)                    /* ancestor array being searched */ \
    X(state, int, sch_tbring, 0)                             /* TBR clipping in progress: clipped subtree read through its up sets */ \
    X(state, unsigned char, sch_applying_move, 0)            /* a move checker has a move applied */ \
    X(state, double, swap_tolerance, 0)                      /* added to a clip cost to give the bound of acceptable insertions */ \
    X(state, double, best_insert_cost, 0)                    /* cheapest insertion cost found so far */ \
    X(state, int, store_without_dupcheck, 0)                 /* trees stored without the duplicate check (implicit enumeration) */ \
    X(state, int, numclusters, 0)                            /* node clusters in use */ \
    X(state, unsigned char, tally_from_up_set, 0)            /* tally_char_steps_between reads its node's up sets */ \
    X(state, move_checker_fn, move_checker, nullptr)         /* what a swapper calls with its destinations */ \
    /* --- search constraints (search memory) --- */ \
    X(state, int, use_matconstraints, 0)                     /* constraint pseudo-characters in force */ \
    X(state, int, use_treeconstraints, 0)                    /* tree constraint in force */ \
    X(state, int, use_constraints, 0)                        /* either */ \
    X(state, int, cncpos, 0)                                 /* words of the positive pseudo-characters */ \
    X(state, int, cncneg, 0)                                 /* words of the negative pseudo-characters */ \
    X(state, int, numcpos, 0)                                /* positive groups packed */ \
    X(state, int, numcneg, 0)                                /* negative groups packed */ \
    X(data, node_sets_rec*, cpempos, nullptr)                /* per node, positive pseudo-character sets */ \
    X(data, node_sets_rec*, cpemneg, nullptr)                /* per node, negative pseudo-character sets */ \
    X(data, node_sets_rec*, cpemposis, nullptr)              /* the permanent positive sets */ \
    X(data, node_sets_rec*, cpemnegis, nullptr)              /* the permanent negative sets */ \
    X(data, int32_t*, cpossteps, nullptr)                    /* steps of each positive group on the tree being swapped */ \
    X(data, int32_t*, cnegsteps, nullptr)                    /* steps of each negative group */ \
    X(data, uint32_t*, cnegsinglesets, nullptr)              /* per word: states seen in at least one added taxon */ \
    X(data, uint32_t*, cnegsets, nullptr)                    /* per word: states seen in at least two */ \
    X(data, uint32_t*, cneginfomsk, nullptr)                 /* per word: fields insertions are checked against */ \
    X(state, uint32_t, schmask_for_last, 0)                  /* used fields of the last positive word */ \
    X(state, uint32_t, last_infomsk, 0)                      /* used fields of the last negative word */ \
    X(data, short*, hardconst, nullptr)                      /* tree constraint in force, search numbering (hinod) */ \
    X(data, short*, hardconstis, nullptr)                    /* the permanent one */ \
    X(data, short*, perthardconst, nullptr)                  /* a temporary one (strict consensus of two trees) */ \
    X(data, short*, secconst, nullptr)                       /* one for a sector (ntax) */ \
    X(data, short*, constsz, nullptr)                        /* per group: taxa (already added) */ \
    X(data, short*, constlast, nullptr)                      /* per group: one of its taxa */ \
    X(data, short*, nodeisfix, nullptr)                      /* per node: holds a group of the tree constraint */ \
    X(data, short*, bufnodeisfix, nullptr)                   /* saved copy */ \
    X(data, short*, wagsz, nullptr)                          /* taxa below each node of a Wagner tree being built */ \
    /* --- implied weighting and fusing --- */ \
    X(data, double*, fitdif, nullptr)                        /* fitf[i+1] - fitf[i] */ \
    X(data, double*, xfitf, nullptr)                         /* constant-weight characters */ \
    X(data, double*, xfitdif, nullptr) \
    X(data, double*, all_zero_fits, nullptr)                 /* 32 zeros */ \
    X(state, int, xdozolf_updated, 0)                        /* generation of the weighting sets' working copies */ \
    X(state, double, indiv_onedim_fit, 0)                    /* fit of the characters outside sets */ \
    X(state, int, prepare_fusing, 0)                         /* fusoptimize runs */ \
    X(state, int, disable_tfusing, 0)                        /* no room for the fusing tables */ \
    X(data, int32_t*, fuse_steps, nullptr)                   /* the fusing driver's current tables */ \
    X(data, uint16_t**, fuse_indsteps, nullptr) \
    X(data, double*, contfuse_steps, nullptr) \
    X(data, int32_t**, contfuse_indsteps, nullptr) \
    X(data, int32_t*, fuse_steps_a, nullptr) \
    X(data, int32_t*, fuse_steps_b, nullptr) \
    X(data, uint16_t**, fuse_indsteps_a, nullptr) \
    X(data, uint16_t**, fuse_indsteps_b, nullptr) \
    X(data, double*, contfuse_steps_a, nullptr) \
    X(data, double*, contfuse_steps_b, nullptr) \
    X(data, int32_t**, contfuse_indsteps_a, nullptr) \
    X(data, int32_t**, contfuse_indsteps_b, nullptr) \
    /* --- scratch arrays of the search (hinod entries unless noted) --- */ \
    X(data, short*, cladsz, nullptr) \
    X(data, short*, rootlist, nullptr) \
    X(data, short*, deslist, nullptr) \
    X(data, short*, reoplist, nullptr) \
    X(data, short*, reoppath, nullptr)                       /* the path walked up by the word-parallel re-optimization */ \
    X(data, uint64_t*, reopmasks, nullptr)                   /* its word masks: 2 x (hinod + 1), per path node then per list entry */ \
    X(data, short*, tnodsize, nullptr) \
    X(data, short*, bufnodsize, nullptr) \
    X(data, good_dest_rec*, gooddest, nullptr) \
    X(data, short*, distoroot, nullptr) \
    X(data, short*, tmptbuf, nullptr) \
    X(data, short*, reroot_path, nullptr)                    /* path scratch of rerooting a clipped subtree */ \
    X(data, short*, reroot_other, nullptr)                   /* the descendants the path nodes keep */ \
    X(data, short*, nodsuprt, nullptr)                       /* nodz */ \
    X(data, short*, tmpsuprt, nullptr)                       /* nodz */ \
    X(data, short*, xrandseq, nullptr)                       /* ntax */ \
    X(data, short*, tbuf_ratss, nullptr) \
    X(data, short*, buf_pinfij, nullptr) \
    X(data, uint32_t*, nodzx32bits, nullptr) \
    X(data, uint64_t*, nodzx64bits, nullptr) \
    X(data, short*, isinclu, nullptr) \
    X(data, short*, buf_isinclu, nullptr) \
    X(data, short*, nodzin, nullptr) \
    X(data, short*, old_isinclu, nullptr) \
    X(data, short*, nuclulist, nullptr) \
    X(data, node_cluster_rec*, clusmat, nullptr) \
    X(state, int, maxclustnum, 0) \
    X(state, int, clustersize_alloc, 0)                      /* clustersize the cluster buffers were made for */ \
    X(data, uint32_t**, onlymissmat, nullptr)                /* per node, all-missing cells (filters) */ \
    X(state, int, onlymissmat_size, 0) \
    X(data, uint64_t*, onlymiss_skip_division, nullptr) \
    X(data, uint32_t*, and_filter, nullptr) \
    X(data, uint32_t*, safe_and_filter, nullptr) \
    X(data, uint32_t*, and_list, nullptr) \
    X(data, uint32_t*, safe_and_list, nullptr) \
    X(data, int32_t*, onclip_lendiff, nullptr) \
    X(data, int32_t*, contclip_lendiff, nullptr) \
    X(data, double*, onclip_fitdiff, nullptr) \
    X(data, double*, contclip_fitdiff, nullptr) \
    X(data, double*, xdozolf_nufit, nullptr) \
    X(data, double*, xdozolf_contnufit, nullptr) \
    X(data, short*, asymlist16, nullptr) \
    X(data, short*, asymlist32, nullptr) \
    X(state, int, numasym16, 0) \
    X(state, int, numasym32, 0) \
    X(data, short*, cliclalist, nullptr) \
    X(data, int32_t*, lookdn_cost, nullptr) \
    X(data, int32_t*, lookup_cost, nullptr) \
    X(data, int32_t*, presplitsteps, nullptr) \
    X(data, int32_t*, true_diffp, nullptr) \
    X(data, double*, true_fitdiffp, nullptr) \
    X(data, int32_t*, numpistbas, nullptr) \
    X(data, int32_t*, numpist, nullptr) \
    X(data, int32_t*, numpistclust, nullptr) \
    X(data, int32_t**, lookdn_indcost, nullptr) \
    X(data, int32_t**, lookup_indcost, nullptr) \
    X(data, double*, root_change_cost, nullptr) \
    X(data, double*, cluster_root_change_cost, nullptr) \
    X(state, int, sectsch_priv_bufsize, 0)                   /* sector private buffers */ \
    X(data, node_sets_rec*, sectsch_priv_buf, nullptr)      /* 2*sectsch_priv_bufsize node records of sectors' reduced data */ \
    X(data, int32_t*, secsch_bupiste_all, nullptr)           /* implied weighting: counters of the whole tree before a sector */ \
    X(data, int32_t*, secsch_bupiste_out, nullptr)           /* and without the steps of the sector and its path to the root */ \
    X(setting, int, use_sectsch_priv_buf, 1)                 /* sector data in a separate buffer; "sectsch: xbuffer" */ \
    X(setting, int, saferedsan, 1)                           /* step matrices dropped from sectors on the quick test only; "sectsch: safesank" */ \
    X(state, int, wiped_some_sankoff, 0)                     /* the sector's data dropped a step matrix on the exact test */ \
    /* --- the status line --- */ \
    X(state, int, xreports, 0)                               /* status records wanted in this search */ \
    X(state, int, did_some_autosave, 0)                      /* autosaves done in this run */ \
    /* --- the progress of a search, which the swappers and strategies keep and the status line shows --- */ \
    X(state, int64_t, bigrearrangs, 0)                       /* billions of rearrangements examined */ \
    X(state, int64_t, numrearrangs, 0)                       /* rearrangements examined, below 1,000,000,000 */ \
    X(state, int, emulating_tradrat, 0)                      /* the traditional ratchet is emulated */ \
    X(state, int, no_reports_yet, 1)                         /* the status header is still to be written */ \
    X(state, search_alg, curalg, alg_wagner)                 /* algorithm shown in the status line */ \
    X(state, double, last_record, 0)                         /* time of the last status record */ \
    X(state, int, perturbating, 0)                           /* a perturbation (ratchet, drift) runs */ \
    X(state, double, overall_bestscore, -1)                  /* best score of the current search, -1 none */ \
    X(state, int, current_replication, -1)                   /* replication of the drivers, negative none */ \
    X(state, int, xmulting, 0)                               /* "xmult" runs */ \
    X(state, int, current_treenum, 0)                        /* tree being swapped */ \
    X(state, int, wagner_percentage, 0)                      /* progress of a Wagner tree being built */ \
    X(state, double, last_autosave, 0)                       /* time of the last autosave */

VUK_STATE_BLOCK(PACK_STATE, pack)
