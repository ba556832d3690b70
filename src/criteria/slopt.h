// Self-weighted optimization inside criteria/: the memory built by set_slmem
// (per character and node state sets, the cost tables of the search, the
// tables of the swappers), the traversal of the tree or forest being scored,
// and the reconstruction search of one character. The entry points the rest
// of the program calls are in selfwt.h; the swappers and the reconstruction
// reports of this folder use what is declared here.
#pragma once
#include "criteria/selfwt_state.h"
#include "shell/shell_state.h"
#include <cstdint>

// One handled character. The scores are weighted by the swappers and
// unweighted in the character's record.
struct slchar_rec {
    int32_t weight;
    int32_t changed;              // re-optimized during the clip in hand (swappers)
    int16_t nstates;              // highest state + 1
    int32_t charnum;              // index into charcodes
    double score;                 // current score (weighted)
    double saved_score;           // the score on the whole tree (swappers)
    double tent_score;            // the score with a candidate insertion (swappers)
    uint8_t additive;
    uint8_t sankoff;
    uint8_t asym;
    uint8_t ancfixed;
    const uint16_t* cost;         // 16 x 16 base costs, row = ancestor's state
    uint16_t states;              // the states a node may take
    uint16_t ancset;              // the ancestral states (fixed ancestral state)
    int16_t nst;                  // number of states, as the limits count them
};

constexpr uint16_t SL_ANY = 0xffff;
constexpr uint32_t SL_FORBIDDEN = 400000000;
constexpr uint32_t SL_FORBIDDEN_ABOVE = 100000000;

// What a complete reconstruction of the search is used for.
enum sl_run_kind { sl_run_best, sl_run_listing, sl_run_counting };

#define SLOPT_STATE(X, A) \
    X(data, int, slmode, -1)                   /* memory built for: 0 all taxa (opttag), 1 search (schtag), -1 none */ \
    X(data, int, slntax, 0)                    /* taxa handled; also the root's node number */ \
    X(data, int, slhinod, 0)                   /* node slots: 2 x slntax - 1 */ \
    X(data, int, slnchars, 0)                  /* characters handled */ \
    X(data, slchar_rec*, mycharcodes, nullptr) /* one per handled character */ \
    X(data, uint16_t*, slsets, nullptr)        /* per character, per node: observed, then final sets */ \
    X(data, uint16_t*, slsets2, nullptr)       /* the same while a clipped tree is scored (swappers) */ \
    X(data, uint16_t*, slsets3, nullptr)       /* the same while an insertion is scored (swappers) */ \
    X(data, uint16_t*, slobs0, nullptr)        /* per character, per taxon: observed set, missing as 0 */ \
    X(data, uint8_t*, slpoly, nullptr)         /* per character, per taxon: polymorphic, searched as such */ \
    X(data, double*, slcostw, nullptr)         /* W(n): cost of n occurrences of one change */ \
    X(data, double*, slcostdw, nullptr)        /* W(n + 1) - W(n) */ \
    X(data, uint16_t*, slmincount, nullptr)    /* per character 16 x 16: fewest of each change (searches) */ \
    X(data, uint16_t*, slmaxcount, nullptr)    /* most of each change over the optimal reconstructions */ \
    X(data, short*, sl_anc, nullptr)           /* the tree or forest scored: ancestors, -1 roots, -2 unused */ \
    X(data, short*, sl_lef, nullptr)           /* first child of each internal node */ \
    X(data, short*, sl_rig, nullptr)           /* second child */ \
    X(data, short*, sl_list, nullptr)          /* internal nodes breadth first from the roots */ \
    X(data, int, sl_nlist, 0)                  /* entries of sl_list */ \
    X(data, int, sl_nroots, 0)                 /* parts of the forest (1 for a tree) */ \
    A(data, int, sl_roots, [2], {})            /* their roots, the tree's root first */ \
    X(state, int, sl_opt_interrupted, 0)       /* a stop came while characters were optimized */ \
    X(state, int, sl_cut_on_stop, 0)           /* a stop ends an optimization at once (sl_trial_scores) */

VUK_STATE_BLOCK(SLOPT_STATE, slopt)

inline uint16_t* slrow(uint16_t* gen, int k) { return gen + static_cast<long>(k) * slhinod; }
inline const uint16_t* slobs_row(int k) { return slobs0 + static_cast<long>(k) * slntax; }
inline int sl_lowest(uint32_t s) { return __builtin_ctz(s); }
inline int sl_single(uint32_t s) { return s && !(s & (s - 1)); }

// The memory of mode 0 (built when missing) or of mode 1 (which the packing
// of a search builds); anything else is an internal error.
void sl_need_memory(int mode);
// Every handled character optimized with keep on the tree taken: its score
// (weighted) as current and saved score, its fit and steps in its record;
// returns the sum. A stop (sl_stop_cuts) met before or during it cuts it at
// once: it returns NO_SCORE, and the tree taken must not be kept, for its
// score and sets are partial.
double sl_score_all_kept();
// Takes the per-node arrays of the search from the memory being built.
void sl_reset_work_memory();
// Reads tree (data numbering for the memory of mode 0, search numbering for
// mode 1; collapse marks ignored) into sl_anc, and builds the traversal.
void sl_take_tree(const short* tree);
// Builds sl_lef, sl_rig and sl_list from sl_anc; a node with other than two
// descendants is the polytomy error.
void sl_build_traversal();
// Optimizes handled character k on the traversal built: returns its
// unweighted score and its steps, and writes the final sets of the internal
// nodes into sets (per node) or, with sets null, into the matrix rows. With
// keep the fewest and most counts of each change are recorded. A complete
// reconstruction of a listing or counting run goes to its handler.
struct sl_outcome {
    double score;
    int steps;
    int searched;                 // some node's state had to be searched
};
sl_outcome sl_optimize_char(int k, uint16_t* sets, int keep);
// While one lives, a stop (the interrupt key or a stop signal, or the time-out
// of the search in hand) seen by the poll of an optimization ends that
// optimization at once: the swappers hold one while they score trial moves,
// and drop whatever they scored once userstop is set. Scores that are kept
// (a tree in hand, a tree stored) are never taken under one, so that they
// always come from a complete search of every character.
struct sl_trial_scores {
    int saved = sl_cut_on_stop;
    sl_trial_scores() { sl_cut_on_stop = 1; }
    ~sl_trial_scores() { sl_cut_on_stop = saved; }
    sl_trial_scores(const sl_trial_scores&) = delete;
    sl_trial_scores& operator=(const sl_trial_scores&) = delete;
};
// A stop that cuts a scoring: a key, a stop signal or the time-out, not the
// give-up of the combined driver (which lets the search go on).
inline bool sl_stop_cuts() { return userstop != stop_none && userstop != stop_give_up; }
// The keys, stop signals and the time-out looked at (at most once a second,
// else a clock reading), then sl_stop_cuts: between the characters of a
// whole-tree scoring.
bool sl_poll_cuts();
// Listing and counting: the search run once more over the same nodes with the
// bound of the last optimization, each complete reconstruction handed to fn.
using sl_recon_fn = void (*)(int k, const uint32_t* trans, double score, void* context);
void sl_rerun(int k, sl_recon_fn fn, void* context);
// The sets of the internal nodes in the reconstruction being handed over.
void sl_spread_current(uint16_t* sets);
// The counts of the first reconstruction of the last optimization (its only
// one when no state had to be searched).
const uint32_t* sl_first_trans();
// The number of changes from i to j that the pairs in the last optimization's
// count table hold, forbidden pairs excluded.
uint32_t sl_trans_count(const uint32_t* trans, int i, int j);
