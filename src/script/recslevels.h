// The levels of the nesting iteration commands ("combine", "iterrecs",
// "travtree"): one stack of per-level tables in scripting memory, taken by
// the outermost command and released when it ends (or by the error
// clean-up), the copy of a command's block into scripting memory, its target
// array, and the "=" form that sets the nesting limit. The block runner is
// the shell's fake_cmd_loop_allrecons (shell/blocks.h).
#pragma once
#include "script/script_state.h"
#include <cstdint>

// The tables, one entry per level, taken together at level 0: (type of an
// entry, name). Besides these, the shell's `cursinsts` (the stored block of
// each level) is taken with them.
#define RECS_TABLES(T, X) \
    T(X, char*, cursinsts_start)          /* scripting-memory mark on entry; entry 0 = the tables' own address */ \
    T(X, int, curse_recs_varstart)        /* first cell of the level's target */ \
    T(X, int, curse_recs_nodes)           /* entries of the level's per-node tables */ \
    T(X, short*, curse_recs_tree)         /* copy of the level's tree (curse_recs_nodes entries) */ \
    T(X, uint32_t*, curse_recs_states)    /* per node: working set, or interval (lo | hi << 16) */ \
    T(X, uint32_t*, curse_recs_sbufdn)    /* per node: down-pass set or interval */ \
    T(X, uint32_t*, curse_recs_sbuf)      /* per node: the reconstruction being built */ \
    T(X, uint32_t*, curse_recs_refst)     /* per node: forcing (allowed states, or the forced value) */ \
    T(X, unsigned char, curse_recs_force_states) /* the level forces states */ \
    T(X, unsigned char*, curse_recs_iszerolength) /* per node: took its ancestor's set */ \
    T(X, short*, curse_recs_amblist)      /* the order of assignment */ \
    T(X, short*, curse_recs_costs)        /* S x S transformation costs */ \
    T(X, short*, curse_recs_cost_matrix)  /* S costs per node */ \
    T(X, unsigned char, curse_recs_iscontin) /* the character is continuous */ \
    T(X, int, curse_recs_samplesize)      /* slots of the random sample; 0 none */ \
    T(X, double*, curse_recs_sample)      /* slots x nodes values */ \
    T(X, short*, curse_recs_randop_list)  /* random resolution: working copies */ \
    T(X, short*, curse_recs_randop_xlist) \
    T(X, uint32_t*, curse_recs_randop_backforce) \
    T(X, uint32_t*, curse_recs_randop_base) \
    T(X, uint32_t*, curse_recs_randop_basedn) \
    T(X, int, curse_recs_plen)            /* "combine *": elements permuted */ \
    T(X, int*, curse_recs_perm)           /* "combine *": the permutation, plen+1 ints */ \
    T(X, int*, curse_recs_poly)           /* "combine *": the counter digits, plen+1 ints */

#define RECS_TABLE_ROW(X, type, name) X(state, type*, name, nullptr)

#define RECS_STATE(X, A) \
    X(setting, int, max_curse_recs_level, 5)                 /* entries of each per-level table: deepest nesting */ \
    X(state, unsigned char*, gskipdades, nullptr)            /* skip flags of the traversal in force */ \
    X(setting, int, honor_node_numbering, 0)                 /* "travtree des" lists as diagrams draw; "travtree +" */ \
    RECS_TABLES(RECS_TABLE_ROW, X)
VUK_STATE_BLOCK(RECS_STATE, recslevels)

// --- levels ------------------------------------------------------------------------------
// Opens the level curse_recs_level for a command: a level the tables have no
// entry for is refused (before anything is written); at level 0 the tables
// are taken. The level's entries are cleared and cursinsts_start of the
// level is the mark on entry. Returns the level.
int open_recs_level();
// The normal end of a level: scripting memory back to the level's mark (at
// level 0 with the tables, whose pointers then go null); the enclosing
// iteration goes on unless the user asked to stop.
void close_recs_level(int level);
// The error clean-up: with a level open, everything back to level 0's mark
// (the top is only ever lowered here), no level open.
void ramreset_after_curse_recs(int level);

// count T's from scripting memory, zeroed.
void* recs_take_bytes(long bytes);
template <class T> T* recs_take(long count) { return static_cast<T*>(recs_take_bytes(count * static_cast<long>(sizeof(T)))); }

// --- the pieces of the commands --------------------------------------------------------
// The "=" form: when '=' is next, handles it whole and returns true. what is
// "combinations", "reconstructions" or "tree-traversing".
bool recs_limit_form(const char* what);

// The target array of a level: a name or a cell number (shifted by the
// private-variable offset), its subscripts, room for `values` values
// (isit_array with the message head `what`). Returns the first data cell.
int read_recs_target(int values, const char* what);

// The words of a command's block: the word that opens a nested block of the
// same command (counted when no letter precedes it), the word that closes
// one, the error when the nesting reaches the input limit, and the words
// after "Found end-of-file:" (null: none).
struct recs_words {
    const char* open;
    const char* close;
    const char* nest_error;
    const char* eof_expect;
};
// Copies the block that follows in the input into scripting memory (with
// substitutions off, blank runs shrunk, the closing word made ';' and the
// end-of-block byte, comments removed) and makes it the level's cursinsts.
// first_byte (3 combine, 2 travtree, 0 none) opens the stored text.
// input_level: the input nesting level the command started at.
void copy_recs_block(int level, char first_byte, const recs_words& words, int input_level);

void recslevels_startup();
