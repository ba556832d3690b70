// Settings and state of the data subsystem: the data set and its arrays, the
// matrix readers and writers, symbol tables, step-matrix library and name
// matching. One row per global, X(life, type, name, default) or A(life, type,
// name, [dims], default), then what it holds and the command that sets it;
// shell/state_block.h says what the life column means. Rows of life `data`
// (counts, lock tags and every array in the arena) return to their defaults
// whenever the data set goes.
#pragma once
#include "shell/state_block.h"
#include <cstdint>
#include <cstdio>

struct charcode_rec;
struct kept_ccode_rec;
struct cont_scale_rec;

#define DATA_STATE(X, A) \
    /* --- the data set --- */ \
    X(data, int, nt, 0)                                      /* taxa; set by a matrix source */ \
    X(data, int, nc, 0)                                      /* characters; set by a matrix source */ \
    X(data, int, nodz, 0)                                    /* node slots per tree array, 2*nt-1 */ \
    X(data, int, root, 0)                                    /* highest node number, 2*nt-2 */ \
    X(data, int, realnt, 0)                                  /* taxa of the data set, while a consensus in search numbering lowers nt */ \
    X(data, int, realntax, 0)                                /* taxa of a search on the full data: the active taxa, set by packing */ \
    X(data, int, ntax, 0)                                    /* taxa in search numbering (fewer while a sector is searched) */ \
    X(data, int, outgroup, 0)                                /* outgroup taxon; 0 after reading */ \
    X(setting, int, celldim, 2)                              /* bytes of a matrix cell (1, 2 or 4); "nstates" */ \
    X(setting, int, maxstate, 16)                            /* states a cell holds, 8*celldim; "nstates" */ \
    X(state, uint32_t, MISSING, 0xffff)                      /* all bits of a cell; set with the input table */ \
    X(data, int, cells_widened_from, 0)                      /* the width data are read in, when a script widened the cells of this data set (0: not widened); it returns when the data set goes */ \
    X(state, int, data_type, 1)                              /* type of the block being read; the last one stays */ \
    X(data, uint32_t, types_read, 0)                         /* data types present in the matrix */ \
    X(data, int, num_continuous_chars, 0)                    /* one past the last active continuous character */ \
    X(data, int, landnc, 0)                                  /* landmark characters */ \
    X(data, int, totlands, 0)                                /* landmark points in all configurations */ \
    X(data, int*, goestoland, nullptr)                       /* per character its configuration, -1 for others */ \
    X(state, int, avoid_all_wt_factors, 0)                   /* landmark points scored with weight 1 */ \
    X(data, int, actlandnc, 0)                               /* 1 when a landmark character is active */ \
    X(data, unsigned char, have_sankoff, 0)                  /* some character uses its step matrix */ \
    X(data, int, nblocks, 0)                                 /* data blocks; 0 for a matrix without blocks */ \
    A(state, char, dataname, [160], {})                      /* title of the last data set read (file read); kept for tree-file headers */ \
    X(setting, int, allow_sankoff, 1)                        /* characters carry cost matrices; "costs" */ \
    X(setting, int, use_exact_mincalc, 1)                    /* exact minima of non-additive characters; "nstates" */ \
    X(setting, int, read_gaps_as_missing, 1)                 /* '-' in DNA and proteins is missing; "nstates", "&[gaps]" */ \
    X(setting, int, display_in_original_scale, 0)            /* continuous values shown in input scale; "nstates" */ \
    X(data, int, hidden_chars, 0)                            /* hidechars saved the activity */ \
    X(data, int, blocknames_from_matrix, 0)                  /* block names were read with the matrix */ \
    X(state, int, outing_data, 0)                            /* copystates formats a cell for saving */ \
    X(data, int, user_maxstate, 0)                           /* user maximum states applied; "usminmax" */ \
    X(state, int, sankoff_warned, 0)                         /* the approximate-minimum warning was given (once per run) */ \
    X(data, int, datisperm, 0)                               /* states were permuted */ \
    X(state, int, reading_a_new_data_set, 0)                 /* datamem runs for a new data set */ \
    A(state, char, taxname_out_string, [1000], {})           /* output form of the last taxname_out */ \
    X(state, int, maxtxtsz, 128)                             /* bytes per tree tag: max(Namesize, 128) once data are read */ \
    X(data, int, defined_ref, 0)                             /* set by "zolf" with landmark data */ \
    X(data, int, xcomp_defined_ref, 0)                       /* ref_steps and ref_fit are current; "xcomp =" */ \
    X(setting, int, track_asym_indcosts, 0)                  /* costs of asymmetric characters tracked per node; "costs &" */ \
    /* --- arrays of the data set (null without data) --- */ \
    X(data, char*, hicname, nullptr)                         /* one past the names block (with cnamestag) */ \
    X(data, char**, taxname, nullptr)                        /* nodz entries; names of Namesize bytes for taxa */ \
    X(data, char**, saved_taxname, nullptr)                  /* the array taxname had when allocated */ \
    X(data, unsigned char*, taxact, nullptr)                 /* nodz bytes, 1 = active */ \
    X(data, unsigned char*, taxisperm, nullptr)              /* nodz bytes, taxa changed by the last permutation */ \
    X(data, uint8_t**, matrix1, nullptr)                     /* row pointers, 1-byte view (nodz entries) */ \
    X(data, uint16_t**, matrix, nullptr)                     /* row pointers, 2-byte view */ \
    X(data, uint32_t**, matrix4, nullptr)                    /* row pointers, 4-byte view */ \
    X(data, uint8_t*, ancstates1, nullptr)                   /* row 0: ancestral states */ \
    X(data, uint16_t*, ancstates, nullptr)                   /* the same, 2-byte view */ \
    X(data, uint32_t*, ancstates4, nullptr)                  /* the same, 4-byte view */ \
    X(data, charcode_rec*, charcodes, nullptr)               /* nc records */ \
    X(state, int, charcode_epoch, 0)                         /* changes whenever a recount changes a record's derived values */ \
    X(state, int, charcode_epoch_taken, 0)                   /* the latest epoch something was built from (optmem) */ \
    X(data, kept_ccode_rec*, oldccodes, nullptr)             /* nc records: the "ckeep" snapshot */ \
    X(data, int32_t*, kept_cost_chars, nullptr)              /* characters whose snapshot costs are not the default ones, ascending */ \
    X(data, int16_t*, kept_cost_cells, nullptr)              /* their matrices, maxstate*maxstate costs each */ \
    X(data, int, kept_cost_count, 0)                         /* characters listed */ \
    X(data, int, kept_cost_room, 0)                          /* characters the two arrays have room for */ \
    X(data, cont_scale_rec*, cont_scale_back, nullptr)       /* per character; null without rescaling records */ \
    X(data, char**, blockname, nullptr)                      /* nblocks+1 names ("all" first), or null */ \
    X(data, char***, statenames, nullptr)                    /* per character state names, or null */ \
    X(data, char**, charnames, nullptr)                      /* per character, or null */ \
    X(setting, unsigned char, use_charnames, 0)              /* character lists show names; "cnames =" */ \
    X(data, double*, ref_steps, nullptr)                     /* nc */ \
    X(data, double*, ref_fit, nullptr)                       /* nc */ \
    X(data, uint32_t*, uninf_states, nullptr)                /* nc */ \
    X(data, int16_t*, charscopelist, nullptr)                /* nc */ \
    X(data, int16_t*, taxscopelist, nullptr)                 /* nodz */ \
    X(data, int16_t*, drawat, nullptr)                       /* nt */ \
    X(data, int16_t*, bufprvtree, nullptr)                   /* nodz each, tree scratch */ \
    X(data, int16_t*, lef, nullptr) \
    X(data, int16_t*, rig, nullptr) \
    X(data, int16_t*, anx, nullptr) \
    X(data, int16_t*, sis, nullptr) \
    X(data, int16_t*, issupp, nullptr) \
    X(data, int16_t*, nodfork, nullptr) \
    X(data, int16_t*, waglist, nullptr) \
    X(data, int16_t*, nodlist, nullptr) \
    X(data, int16_t*, ladd, nullptr) \
    X(data, int16_t*, htulist, nullptr) \
    X(data, int16_t*, taxnum, nullptr) \
    X(data, int16_t*, lineof, nullptr) \
    X(data, int16_t*, doat, nullptr) \
    X(data, int16_t*, tmpspace, nullptr) \
    X(data, int16_t*, backfrompack, nullptr)                 /* nodz+1: data node of each search node (packing); kept with the data so trees always unpack */ \
    X(data, int32_t*, branchlen, nullptr)                    /* nodz */ \
    X(data, char**, nodmsg, nullptr)                         /* nodz texts of 2*Namesize bytes */ \
    X(data, char**, saved_nodmsg, nullptr)                   /* the array nodmsg had when allocated */ \
    X(data, uint32_t*, san_state_coex, nullptr)              /* maxstate words while minima are computed */ \
    /* --- taxon and character groups (32 of each) --- */ \
    X(data, uint32_t*, taxgroup, nullptr)                    /* per taxon, bit g = member of group g */ \
    X(data, uint32_t*, chargroup, nullptr)                   /* per character */ \
    X(data, char**, taxgroupname, nullptr)                   /* 32 names of Namesize bytes */ \
    X(data, char**, chargroupname, nullptr)                  /* 32 names of Namesize bytes */ \
    X(data, uint32_t, taxgroupdef, 0)                        /* defined taxon groups */ \
    X(data, uint32_t, chargroupdef, 0)                       /* defined character groups */ \
    /* --- the step-matrix library (the whole run, independent of the data) --- */ \
    A(state, unsigned char, defstepmat, [32], {})            /* defined step matrices of the library */ \
    A(state, int16_t, stepmatrix, [32][32][32], {})          /* 32 matrices, row = from-state; "smatrix =", NEXUS "usertype" */ \
    A(state, char, stepmatrixname, [32][32], {})             /* their names, at most 31 characters */ \
    X(setting, int, orvcostmode, 0)                          /* 1: costs saved in the ORV syntax; "costs [ ]" */ \
    X(setting, unsigned char, complete_san_polycells, 1)     /* polymorphic Sankoff cells completed; "fillsank" */ \
    X(setting, int, replace_cstrees, 1)                      /* character-state trees recognised and recoded; "cstree + -" */ \
    /* --- the matrix readers --- */ \
    X(state, int, loose_name_matching, 0)                    /* names of this block are matched approximately */ \
    X(state, int, istripledot, 0)                            /* the name just measured holds "..." */ \
    X(state, int, last_cut_value_is, 0)                      /* length of the matching part of that name */ \
    X(state, unsigned char, nexus_interleaved, 0)            /* FORMAT asked for an interleaved matrix; cleared by each DATA block and FORMAT */ \
    X(state, int, nexus_usertypes, 0)                        /* step matrices defined by "usertype"; 0 when a NEXUS matrix is read */ \
    X(state, unsigned char, nexus_data_read, 0)              /* a DATA block of this file made a data set; cleared by importcom */ \
    X(state, int, missis, '?')                               /* missing symbol of the DATA block; '?' unless FORMAT sets it */ \
    /* --- tree text and export --- */ \
    X(data, int*, transtable, nullptr)                       /* while trees are read: entry k = the taxon number k stands for */ \
    X(state, int, newick_read_tags, 0)                       /* labels read from the current Newick file */ \
    X(data, const short*, ttosav, nullptr)                   /* the tree savetreenexus writes */ \
    X(state, FILE*, nexusfile, nullptr)                      /* the file being written; closed before the command ends */ \
    X(state, char, nex_tag_char, ' ')                        /* between a node and its tag: ' ', or ':' with option '>'; each export */ \
    X(state, bool, nexus_names_as_rows, false)               /* the trees being written name taxa as the DATA block before them */ \
    /* --- symbol tables (set with the input table) --- */ \
    A(state, uint32_t, tmpmask, [256], {})                   /* state set read for each input character (0 = none) */ \
    A(state, char, anti_mask, [32], {})                      /* input character that reads as each single state */ \
    A(state, char, state_mask, [33], {})                     /* output symbols of numeric states */ \
    A(state, char, dna_mask, [6], {})                        /* output symbols of DNA states */ \
    A(state, char, prot_mask, [23], {})                      /* output symbols of protein states */ \
    A(state, char, antidnamask, [17], {})                    /* IUPAC letter of each set of the four bases */

VUK_STATE_BLOCK(DATA_STATE, data)
