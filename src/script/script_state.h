// Settings and state of the scripting language: the switch and the sizes of
// its memory block, the pointers of the block's layout (variable store, loop
// tables), the scripting reader and the expression reader. One row per global,
// X(life, type, name, default) or A(life, type, name, [dims], default), as in
// shell/state_block.h. The block itself comes from the system allocator when
// the language is switched on and goes back when it is switched off.
#pragma once
#include "shell/shell_state.h"
#include <cstdint>

// The sizes of one dimension record per cell: five sizes, dimensions 0 to 4.
constexpr int MAXDIMS = 5;
struct var_dims_rec {
    int32_t dim[MAXDIMS];
};

constexpr int STR_SPACE = 8500;           // bytes of the substitution buffer
constexpr int HIFILE_BUDGET = 176;        // block bytes reserved per script input-file record

#define SCRIPT_STATE(X, A) \
    /* --- the switch and the sizes of the block ("macro", "macfloat") --- */ \
    X(setting, int, macro_ramsize, 102400)                   /* block bytes at the next switch-on; "macro [N" */ \
    X(setting, int, Maxvars, 1000)                           /* cells of the variable store; "macro *K N" */ \
    X(setting, int, Maxloop, 15)                             /* loop levels; "macro *K N" */ \
    X(setting, int, macprotmod, 2)                           /* protection level 0-2; "macro prot N" */ \
    X(setting, int, nofloats, 0)                             /* integer-only cells; "macfloat -" */ \
    X(setting, int, read_taxcharnames, 0)                    /* taxon/character names read as numbers; "macro +" */ \
    X(setting, unsigned char, macroreport, 0)                /* report conditions, loops, assignments; "macreport" */ \
    X(setting, int, maxhifiles, 5)                           /* script input-file records */ \
    /* --- the block: from the system allocator while the language is on --- */ \
    X(state, void*, macmemseg, nullptr)                      /* what the allocator returned */ \
    X(state, char*, macro_rambase, nullptr)                  /* macmemseg raised to a multiple of 8 */ \
    X(state, char*, macro_ramend, nullptr)                   /* macmemseg + size - 16: never handed out */ \
    X(state, char*, macro_loseg, nullptr)                    /* the top: first free byte */ \
    X(state, char*, macrostart_loseg, nullptr)               /* the top right after the layout */ \
    X(state, char*, ramnovarnames, nullptr)                  /* start of the name area (= macrostart_loseg) */ \
    /* --- the layout, in the order macroinit lays it out --- */ \
    X(state, char*, hifiles, nullptr)                        /* maxhifiles x 176 bytes for script input files */ \
    X(state, int, numhifiles, 0)                             /* script input files open */ \
    X(state, int, acthifile, -1)                             /* the active one; -1 none */ \
    X(state, signed char*, varnumdims, nullptr)              /* dimensions per cell (protection only) */ \
    X(state, var_dims_rec**, vardimis, nullptr)              /* dimension record per cell (protection only) */ \
    X(state, int*, defdvarnames, nullptr)                    /* named cells, ascending */ \
    X(state, int, num_defdvarnames, 0)                       /* entries of defdvarnames */ \
    X(state, char**, loopname, nullptr)                      /* per loop level: its name or null */ \
    X(state, char**, loopstart, nullptr)                     /* first character of the body copy */ \
    X(state, int*, loopend, nullptr)                         /* the "to" value */ \
    X(state, int*, loopstep, nullptr)                        /* signed step */ \
    X(state, int*, loopvalue, nullptr)                       /* current value */ \
    X(state, char**, loopreturn, nullptr)                    /* read position after the loop's "stop" */ \
    X(state, char**, endis, nullptr)                         /* terminating zero of the body copy */ \
    X(state, double*, usvar, nullptr)                        /* cell values, real mode */ \
    X(state, int32_t*, iusvar, nullptr)                      /* cell values, integer-only mode */ \
    X(state, char**, usvarname, nullptr)                     /* name per cell, or null */ \
    /* --- loops and variable scope (read by the reader; set by loops and names) --- */ \
    X(state, int, atloop, -1)                                /* innermost open loop level; -1 none */ \
    X(state, int, addatloop, -1)                             /* loop base of the current input file */ \
    X(state, int, macroswaploop, -1)                         /* level of a running sprit/tbrit block */ \
    X(state, int, highest_varname, 0)                        /* first cell above the named ones in scope */ \
    /* --- the scripting reader --- */ \
    A(state, char, str_space, [STR_SPACE], {})               /* substitution text; token buffer of macnu */ \
    X(state, char*, expansion_end, nullptr)                  /* just past the zero of the text being read */ \
    X(state, char*, expansion_return, nullptr)               /* where reading goes on after it */ \
    X(state, char*, bufstart, nullptr)                       /* start of the text of the last refill */ \
    X(state, int, ignore_dollars, 0)                         /* "$" is a plain character */ \
    X(state, int, reading_sectsch_insts, 0)                  /* "," stays, "#" is not replaced */ \
    X(state, int, reading_parallel_insts, 0)                 /* "#" stays; "%" replaced even with quotes off */ \
    X(state, int, scanning_loopname, 0)                      /* "#" stays */ \
    /* --- the expression reader --- */ \
    X(state, int, pares, 0)                                  /* parenthesis depth of the expression */ \
    X(state, int, stop_on_balance, 0)                        /* return once depth 1 is reached */ \
    X(state, int, didparents, 0)                             /* the last operand was parenthesized */ \
    X(state, int, show_matched_varname, 0)                   /* 1: the caller wants matched_varname */ \
    X(state, int, matched_varname, 0)                        /* the last operand was a variable name */ \
    X(state, int, is_for_dollars, 0)                         /* a "$" word is read: unknown names give -1 */ \
    X(state, int, found_comma, 0)                            /* a bracket-form expression ended at "," */ \
    X(state, int, doingif, 0)                                /* an "if" condition is read */ \
    /* --- variables: subscripts, list targets, print format (the variables' own code) --- */ \
    X(state, int, numdims, 0)                                /* subscripts given in the last reference */ \
    A(state, int, dimis, [MAXDIMS], {})                      /* those subscripts (or sizes) */ \
    X(state, int, dim_range_is, 0)                           /* end of a range on the last dimension */ \
    X(state, int, separator_is, 32)                          /* separator of a substituted range */ \
    X(state, int, dim_range_start, 0)                        /* cell where the range starts */ \
    X(state, int, liststart, 0)                              /* base cell of a list target */ \
    X(state, int, shifted_liststart, 0)                      /* cell reached by its subscripts */ \
    X(state, int, dims_already_checked, 0)                   /* the target was checked as a list target */ \
    X(state, int, setting_dim, 0)                            /* level while sub-array records are written */ \
    A(setting, char, float_format, [16], "%f")               /* conversion of real values; "macfloat" */ \
    X(setting, int, macfloat_precision, 6)                   /* decimals of real values; "macfloat" */ \
    X(state, int, retain_current_variables, 0)               /* "return=": a closing file keeps its names */ \
    X(state, int, blank_after_dollars, 0)                    /* a blank after every "$" text; "set +" */ \
    X(state, int, listsize, 0)                               /* values written by the last list writer */

VUK_STATE_BLOCK(SCRIPT_STATE, script)

// The scripting reader's read position is the shell's: one pointer, handed
// over with nothing to copy when input records are pushed and popped, when the
// language is switched on or off and after errors. While the language is on it
// may point into a record's text, a loop body copy or str_space.
inline char*& macro_getnext = input_at;
