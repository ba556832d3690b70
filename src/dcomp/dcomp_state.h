// Settings and state of data-set comparison ("dcomp"): the settings of one
// run, the names and sizes of the two data files, the counters of the
// differences found (read by the expression "dcomp" until the next run), and
// the tables that pair taxa, characters and states. The rows keep their
// values when a data set goes (life `state` or `setting`): a comparison reads
// and erases data sets many times over. The tables live outside the arena, in
// dcomp_tables, for the same reason, and grow only as large as the files need.
#pragma once
#include "shell/state_block.h"
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#define DCOMP_STATE(X, A) \
    /* --- settings of one run (prefixes and options of "dcomp") --- */ \
    X(state, unsigned char, exact_names, 0)                  /* "!": names must be equal to match */ \
    X(state, int, compare_states, 1)                         /* "-" sets 0: state names define characters */ \
    X(state, int, complete_the_trees, 0)                     /* "+" */ \
    X(state, int, keep_added_taxa, 0)                        /* "++" */ \
    X(state, int, skip_svgs, 0)                              /* "]" */ \
    X(state, int, show_scoring_diffs, 0)                     /* ">" */ \
    X(state, int, show_critical, 7)                          /* "<", "/N" */ \
    X(state, int, use_taxorder, 0)                           /* "*": cell questions taxon by taxon */ \
    X(state, int, user_wants_brems, 0)                       /* "&", "|" */ \
    X(state, double, bremer_difflim, 0)                      /* "&N"; kept between runs */ \
    X(state, int, savetorays, 0)                             /* ":" lists: 1 chars, 2 taxa, 4 best matches, 8 shared */ \
    X(state, int, savtshared, -1)                            /* first cell of the ":ts" array, -1 none */ \
    X(state, int, savtmatch, -1)                             /* ":tm" */ \
    X(state, int, savcshared, -1)                            /* ":cs" */ \
    X(state, int, savcmatch, -1)                             /* ":cm" */ \
    X(state, int, shiftshared, 0)                            /* cells available in each of those */ \
    X(state, int, shiftmatch, 0) \
    X(state, int, shifcshared, 0) \
    X(state, int, shifcmatch, 0) \
    X(state, int, autoresponse_taxa, 'y')                    /* preset answers by kind; 0 asks */ \
    X(state, int, autoresponse_chars, 'y') \
    X(state, int, autoresponse_states, 'y') \
    X(state, int, autoresponse_data, 'y') \
    X(state, int, autoresponse_missing, 'i') \
    X(state, int, autoresponse_settings, 'y') \
    X(state, int, autoresponse_stateseq, 'y') \
    X(state, int, autoresponse_contin, 'y') \
    X(state, int, autoresponse_landmarks, 'y') \
    X(state, FILE*, autoresponse_infile, nullptr)            /* decisions read from ("<") */ \
    X(state, FILE*, autoresponse_outfile, nullptr)           /* decisions written to (">") */ \
    A(state, char, forced_matches_filename, [160], {})       /* "f": forced-matches file, empty for none */ \
    /* --- the run --- */ \
    A(state, char, nam1pt, [160], {})                        /* first file as typed; its base name from step 18 */ \
    A(state, char, nam2pt, [160], {})                        /* second file */ \
    A(state, char, outdir, [160], {})                        /* directory of the output file, with its '/' */ \
    X(state, unsigned char, ussilent, 0)                     /* the user's output channels at the start */ \
    X(state, int, firstax, 0)                                /* taxa of the first and second file */ \
    X(state, int, sectax, 0) \
    X(state, int, firstnc, -1)                               /* characters of the first and second file */ \
    X(state, int, secnc, -1) \
    X(state, int, firstcont, 0)                              /* continuous characters of each file */ \
    X(state, int, seccont, 0) \
    X(state, int, totcont, 0) \
    X(state, int, total_taxa, 0)                             /* taxa of both less one per matched pair */ \
    X(state, int, total_chars, 0) \
    X(state, int, trees_are_fake, 0)                         /* bit 0/1: that file's trees are the placeholder */ \
    X(state, int, firsttrees, 0) \
    X(state, int, trunamesize, 32)                           /* name length for reports */ \
    X(state, int, inited_report, 0)                          /* the current table's heading is printed */ \
    X(state, int, inited_state_report, 0)                    /* "States report:" is printed */ \
    X(state, int, somedifstats, 0)                           /* a pair proposed with different state names */ \
    X(state, int, warned_straightening, 0)                   /* the invalid-symbols warning was given */ \
    X(state, int, warned_sankoff, 0)                         /* the Sankoff warning was given */ \
    X(state, int, lasnamedina, 0)                            /* last state of the initial named run, each side */ \
    X(state, int, lasnamedinb, 0) \
    /* --- counters (the expression "dcomp") --- */ \
    X(state, int, comp_taxa, 0) \
    X(state, int, comp_taxa_add, 0) \
    X(state, int, comp_taxa_del, 0) \
    X(state, int, comp_chars, 0) \
    X(state, int, comp_chars_add, 0) \
    X(state, int, comp_chars_del, 0) \
    X(state, int, comp_states, 0) \
    X(state, int, comp_weights, 0) \
    X(state, int, comp_add, 0) \
    X(state, int, comp_stateseq, 0) \
    X(state, int, comp_sank, 0) \
    X(state, int, comp_ancstate, 0) \
    X(state, int, comp_scales, 0) \
    X(state, int, comp_missing, 0) \
    X(state, int, comp_missing_add, 0) \
    X(state, int, comp_missing_del, 0) \
    X(state, int, comp_cells, 0) \
    X(state, int, comp_addtax_scored, 0) \
    X(state, int, comp_deltax_scored, 0) \
    X(state, int, comp_landmark, 0) \
    X(state, int, unsolvable_landiffs, 0) \
    X(state, int, comp_landmiss, 0) \
    X(state, int, comp_critical_settings, 0) \
    X(state, int, comp_critical_cells, 0) \
    X(state, int, numcombs, 0) \
    X(state, int, bignumcombs, 0) \
    X(state, int, maxnumelems, 0) \
    X(state, int, capped_searches, 0)                        /* critical-cell searches of too many candidates, capped */ \
    X(state, int, sharedt, 0) \
    X(state, int, sharedc, 0)

VUK_STATE_BLOCK(DCOMP_STATE, dcomp)

// One state of a pair of matched characters.
struct state_match_rec {
    int best;                             // state of the other character with the best similarity so far
    int partner;                          // matched state of the other character, -1 none
    double similarity;                    // best similarity
};

// The tables of one comparison, outside the arena: they keep their content
// while the data sets of the reading passes come and go, and are sized by the
// files (nothing is reserved before the files are read).
struct dcomp_tables_rec {
    std::vector<std::string> totnames;    // taxon names, first file's then second's
    std::vector<int> taxcorresp;          // partner position of each, -1 none, -2 declared different
    std::vector<int> chartochar;          // per combined character, its partner's column, <0 none
    std::vector<std::vector<signed char>> gmatchst;  // per combined character, empty or 64 bytes of state pairs
    std::vector<unsigned char> typeofdiff;           // per combined character, kinds of difference
    state_match_rec statatob[32];
    state_match_rec statbtoa[32];
};
extern dcomp_tables_rec dcomp_tables;
