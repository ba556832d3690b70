// Settings and state of character optimization: the optimization memory,
// the pass functions in force, soft polytomies, implied and extended implied
// weighting, and collapsing. One row per global, X(life, type, name, default)
// or A(life, type, name, [dims], default), then what it holds and the command
// that sets it; shell/state_block.h says what the life column means. What
// optmem builds under opttag, and every per-character table, are data rows.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

struct weighting_set_rec;

using chardown_fn = double (*)(const short* tree, int c);
using charup_fn = void (*)(const short* tree, int c);
double chardownpass2(const short* tree, int c);
void charuppass2(const short* tree, int c);

// Signature shared by the collapsing rules: tree, marks (1 kept, 0 not), and
// per-taxon exclusion bytes or null.
using collapse_rule_fn = void (*)(short* tree, short* marks, const signed char* excl);
void rule_1(short* tree, short* marks, const signed char* excl);

// The collapsing rules by number, as "collapse N" and the rule table count
// them: none; "rule 3" (no possible support); ancestor and descendant sets
// equal; "rule 1" (the default); "rule 4" (the collapsed versions that keep the
// length); collapsing by SPR and by TBR swapping. The searches collapse
// under rule 4 and the swapping rules as under rule 1.
enum collapse_rule : int {
    collapse_none,
    collapse_rule3,
    collapse_amb,
    collapse_rule1,
    collapse_rule4,
    collapse_spr,
    collapse_tbr,
    num_collapse_rules
};

#define OPTIM_STATE(X, A) \
    /* --- the optimization memory (built by optmem, released with opttag) --- */ \
    X(data, int, light_nwords, 0)                            /* 32-bit words per node row */ \
    X(data, int, light_nwords2, 0)                           /* of them, words of sixteen 2-bit fields */ \
    X(data, int, light_nfields, 0)                           /* 16 x 2-bit words + 8 x 4-bit words */ \
    X(data, int, light_nfields2, 0)                          /* real 2-bit fields (fillers excluded) */ \
    X(data, int, light_nfields_used, 0)                      /* fields up to the last real 4-bit field */ \
    X(data, uint32_t*, light_sets, nullptr)                  /* 2*nt rows of light_nwords words, by node number */ \
    X(data, uint32_t*, light_unions, nullptr)                /* one row per internal node (node - nt) */ \
    X(data, int*, light_fieldchar, nullptr)                  /* character of each field (0 for fillers) */ \
    X(data, int*, light_fieldsteps, nullptr)                 /* steps of each field in the last packed down pass */ \
    X(data, uint32_t*, light_counters, nullptr)              /* nt + 1 words: polytomy counters */ \
    X(data, uint32_t*, light_planes, nullptr)                /* light_nwords x 16 words: step counters of a down pass */ \
    X(data, uint16_t**, cost_matrix, nullptr)                /* per character: nodz cost vectors (step matrices) */ \
    X(data, int*, contpolylist, nullptr)                     /* per node: polytomy scratch of continuous passes */ \
    X(data, uint32_t*, contvallist, nullptr)                 /* 2*nt candidate values of continuous passes */ \
    X(data, unsigned char*, opt_counted, nullptr)            /* per taxon: counted when the memory was built; null: every taxon */ \
    X(data, int, opt_epoch, 0)                               /* charcode_epoch of the records the memory was built from */ \
    /* --- the passes --- */ \
    X(state, chardown_fn, chardownpass, chardownpass2)       /* down pass for the cell width; set_chardownup */ \
    X(state, charup_fn, charuppass, charuppass2)             /* up pass for the cell width; set_chardownup */ \
    X(state, int, calcmaxincrdecr, 0)                        /* continuous up pass also fills the branch bounds */ \
    X(data, int32_t*, maxblenincr, nullptr)                  /* per node: how much its branch can lengthen */ \
    X(data, int32_t*, maxblendecr, nullptr)                  /* per node: how much its branch can shorten */ \
    /* --- soft polytomies --- */ \
    X(state, int, just_set_minmax, 0)                        /* find_a_min stores maximum steps instead of node sets */ \
    X(data, uint32_t*, thresh_can_be_0, nullptr)             /* per node: threshold variables that may be 0 */ \
    X(data, uint32_t*, thresh_can_be_1, nullptr)             /* per node: threshold variables that may be 1 */ \
    X(data, short*, thresh_steps, nullptr)                   /* steps of each of 32 threshold variables */ \
    X(data, uint32_t*, dapost, nullptr)                      /* distinct multi-state sets at one polytomy */ \
    /* --- weighting --- */ \
    X(setting, double, konk, 3.0)                            /* implied-weighting constant K; "zolf" */ \
    X(state, int, multik_is_on, 0)                           /* per-character concavities in force */ \
    X(setting, double, multik_missfactor, 0.5)               /* 0: user k values used as given */ \
    X(setting, double, multik_maxprop, 5.0) \
    X(setting, unsigned char, dozolf, 0)                     /* implied weighting in force; "zolf" */ \
    X(state, int, bassteps, 0)                               /* offset of the implied-weighting fit tables */ \
    X(state, int, xdozolf_non_landsets, 0)                   /* weighting sets without landmark characters */ \
    X(state, unsigned char, doautowt, 0)                     /* auto-weighted optimization (criteria/); acts together with dozolf */ \
    X(state, int, userdef_weighting_func, 0)                 /* a user weighting function is in force */ \
    X(data, double*, userdef_fitf, nullptr)                  /* user fit table (with the data, only when read under IW) */ \
    X(state, int, userdef_fit_size, 0)                       /* entries of the fit table last built */ \
    X(data, double*, fitf, nullptr)                          /* fit of h extra steps, 0..globmaxh; with opttag */ \
    X(state, int, globmaxh, 0)                               /* last index of fitf */ \
    X(setting, int, xdozolf_stat, 0)                         /* extended implied weighting on; "xzolf" */ \
    X(setting, double, xdozolf_eqsteps, 0)                   /* E: steps at which constant-weight characters equate */ \
    X(setting, double, xdozolf_user_factor, 1.0)             /* F */ \
    X(state, double, xdozolf_factor, 0)                      /* cost of one step of a constant-weight character */ \
    X(data, unsigned char*, xdozolf_fixwt_user, nullptr)     /* per character: constant weight */ \
    X(data, int*, xdozolf_isinset_user, nullptr)             /* per character: user's weighting set, -1 none */ \
    X(data, int*, xdozolf_isinset_true, nullptr)             /* per character: set in force, -1 none */ \
    X(data, weighting_set_rec*, xdozolf_setlist, nullptr)    /* the weighting sets */ \
    X(data, int, xdozolf_numsets, 0)                         /* sets defined by the user */ \
    X(data, int, xdozolf_numpacksets, 0)                     /* sets in force */ \
    X(data, unsigned char*, xdozolf_fixwt_pack, nullptr)     /* per light-packed field: constant weight */ \
    X(data, double*, multik_userk, nullptr)                  /* per character k, negative = use K */ \
    X(data, double*, multik_eqfact, nullptr)                 /* per character equalizing factor */ \
    X(data, double**, multik_fitf, nullptr)                  /* per character fit table */ \
    X(data, double**, multik_packdfitf, nullptr)             /* per light-packed field fit table */ \
    X(data, double*, multik_zero_fits, nullptr)              /* five zeros for filler fields */ \
    X(data, int, xdozolf_num_landsets, 0)                    /* one past the last landmark set in force */ \
    X(setting, int, multik_equalize, 0)                      /* derive k by matching curves, not by proportion */ \
    X(data, int*, xdozolf_matchsets, nullptr)                /* per user set: its set in force, -1 none */ \
    /* --- collapsing --- */ \
    X(setting, int, collapse_consensuses, 1)                 /* collapse trees before consensus; "collapse + -" */ \
    X(setting, int, autocollapse_searches, 0)                /* condense search results; "collapse [ ]" */ \
    X(setting, collapse_rule, dacollrule, collapse_rule1)    /* number of the rule in force; "collapse" */ \
    X(setting, collapse_rule_fn, mark_supported, rule_1)     /* collapsing rule in force; "collapse" */ \
    X(state, int, warned_collapse_for_sl, 0)                 /* auto-weighting collapse warning given (once per run) */ \
    X(state, int, swapcollapse, 0)                           /* swap collapsing: 0 off, 1 collapsing, 2 Bremer */ \
    X(data, short*, swapcollapse_suprt, nullptr)             /* per search node: 1 kept, 0 destroyed */ \
    X(data, signed char*, swapcollapse_exlist, nullptr)      /* per search taxon: excluded */ \
    X(data, double*, global_bremer_value, nullptr)           /* per node, allocated by the caller */ \
    X(data, double*, global_RFD_value, nullptr)              /* per node, allocated by the caller */

VUK_STATE_BLOCK(OPTIM_STATE, optim)
