// Branch swapping: the TBR and SPR swappers, the services they share (the
// tolerance of acceptable moves, exact re-scoring of destinations, the
// floating-taxa move checker, the current tree of the search module) and the
// swapping settings they read.
#pragma once
#include "search/swap/swap_state.h"
#include <cstdint>

struct good_dest_rec;

// One record per node of the floating-taxa analysis (flolis); the swap fills three fields.
struct flo_rec {
    int32_t deepest_reroot;               // deepest rerooting below the clipped node
    int32_t moves;                        // moves found
    int32_t longest_move;                 // longest move, in branches
};

double sprswap(short* tree, int first_slot, int mode);
void create_clip_list();

// The move-limited swapper (tbr 1: TBR, 0: SPR), taking over from tbrswap and
// sprswap while tbr_distlim is above 0.
double limited_swap(short* tree, int first_slot, int mode, int tbr);
// The swapper of data with landmark characters (the landmark subsystem installs it).
double land_tbrswap(short* tree, int first_slot, int mode, int tbr);
// After a clip of c (former sister s): the rerooting points (rootlist) and the
// targets (deslist) within tbr_distlim branches, with their end positions.
void make_root_n_target_lists(int c, int s, int* rootend, int* targetend);
// The rearrangements of one limited clip (nothing when c is the root).
void limited_tbr_reset_numrearrangs(int c, int targetend, int rootend);
void limited_spr_reset_numrearrangs(int c, int targetend);

// The tolerance added to a clip cost (one_tree: only better trees are kept).
double swap_tolerance_for(double score, bool one_tree);
// Swapping a tree in memory while suboptimal trees are kept ("bbreak" with a
// suboptimal limit): the swap stays on that tree until all its neighbours
// have been examined, and the better trees it meets go to the buffer, where
// they are swapped in their turn. Moving on to a better tree at once would
// leave the rest of the swapped tree's neighbourhood unexamined, and with it
// trees within the limit that no other tree in memory reaches.
bool keeps_swapped_tree(int mode);
// The batch of rooting q of such a swap: its best tree (scored exactly under
// implied weighting), null unless better than the swapped tree's score; a
// better tree lowers the limit (dropping the trees beyond it), and `leave` says
// that the swapped tree now lies beyond the limit or the buffer is full: then
// the better tree takes its place and the swap goes on from it.
struct kept_batch {
    good_dest_rec* best = nullptr;
    double score = 0;
    bool leave = false;
};
// With scored set, the records already hold their exact scores (landmark
// swaps score them with their landmark part) and best is the best of them.
kept_batch score_kept_batch(double score, good_dest_rec* end, good_dest_rec* best, int q, int first_slot,
                            bool scored = false);
// Adds the rearrangements of one clip of t taxa (TBR: every rerooting).
void count_clip_rearrangements(int t, bool tbr);
double evaluate_good_destinations(double score, good_dest_rec* end, good_dest_rec** best_out, int rooting,
                                  int* best_dest_out);
int check_good_moves_for_floaters(good_dest_rec* end, good_dest_rec* best, int clip, int rooting, int sister);
// The status records a swap asks for (none inside sectors when spr is 0, nor while collapsing).
void set_swap_xreports(bool check_sectors);
// Starts a swap: sets its status records and returns the swapper that takes
// the whole swap over (self-weighting, landmarks, move limit), null for none.
swapper_handover_fn start_swap(bool tbr);
// The step counts of the step-matrix characters, base for the asymmetric costs.
void take_asymmetric_counts();
// Reroots the clipped subtree of c at r (not a child of c) and recomputes the
// down sets on the path inside it, with the step counts of the records and
// the continuous lengths kept as they were (the move's re-optimization counts them).
void reroot_keeping_counts(short* tree, int c, int r);
// Ends a swap: the tree's full score, with the suboptimal setting given back;
// a score other than the one expected is an internal error of the swapper
// named (implied weighting expects the last exact score, else the running one).
double finish_swap(short* tree, double expected, double saved_suboptimal, const char* swapper);

// TBR shared among cooperating processes (the parallel mode's swapping of
// one tree by the tasks of a job). Each process clips only its share of the
// nodes: first, first + workers, first + 2 x workers, ... below hinod (none
// when workers is 0), visited cyclically from the position start. A better
// move is not applied by the swapper: the subtree is put back and the move
// (clipped node c, new root r, destination x, expected score) goes to
// found_move. between_turns runs before every clip, with the tree whole;
// end_of_cycle when every node of the share has been clipped on the current
// tree without a change. Each returns 1 when the tree was changed (a new cycle
// begins), found_move and between_turns 2 to stop; end_of_cycle 0 to stop.
// The partner changes the tree only through apply_tbr_move.
struct tbr_partner {
    int first = 1, workers = 1, start = 0;
    int (*between_turns)(short* tree, double& score) = nullptr;
    int (*found_move)(short* tree, int c, int r, int x, double expected, double& score) = nullptr;
    int (*end_of_cycle)(short* tree, double& score) = nullptr;
    double (*shown_score)(double score) = nullptr;     // the score of the status line
};
// Swaps tree (search numbering, packed data) with a partner; returns its score.
double shared_tbrswap(short* tree, tbr_partner& partner);
// Whether move (c, r, x) can be made on tree: c clipped (not the root, not
// node 0), r a node of c's subtree, x a branch outside it, not the null move,
// and no group of the tree constraint crossed.
bool tbr_move_is_legal(const short* tree, int c, int r, int x);
// Makes move (c, r, x) on tree and evaluates the tree in full; returns its
// score. The caller has checked the move's legality.
double apply_tbr_move(short* tree, int c, int r, int x);
// A tree of the swap (search numbering) set in place: evaluated in full, with
// the traversal, the node clusters and the constraint records rebuilt.
double settle_swapped_tree(short* tree);
