// Replicated searches ("mult"): Wagner trees with seeds of their own, each
// improved by SPR and TBR, keeping a share of the tree buffer per replication.
// The settings also choose the addition sequence of every Wagner tree.
#pragma once

#include "search/swap/swappers.h"
#include "search/swap/wagner.h"  // the addition-sequence settings

// --- mult settings (kept between commands) ------------------------------------------------------
inline int mult_replications = 10;        // replications; "mult N", "replications"
inline int mult_hold = 10;                // trees kept per replication; "hold"
inline swapper_fn mult_swapper = tbrswap; // null: Wagner trees only; "wagner", "spr", "tbr"
inline int mult_ratchet_iters = 0;        // ratchet iterations per replication; "ratchet", "noratchet"
inline int mult_drift = 0;                // tree drifting per replication; "drift", "nodrift"
inline unsigned char mult_keepall = 0;    // no final cleaning; "keepall", "nokeepall"
inline int macro_last_numhits = 0;        // hits of the best score in the last mult

constexpr int ALL_ACTIVE_TAXA = 1000000000; // look-ahead of all taxa
constexpr int MAX_MULT_REPLICATIONS = 100000;

// The six settings saved around an inner command block.
struct saved_mult_settings_rec {
    swapper_fn swapper;
    int ratchet_iters;
    int drift;
    int hold;
    int selected;
    int replications;
};
inline saved_mult_settings_rec saved_mult_settings{}; // copy made by collect_and_reset_mult_options(1)

void multcom();
int set_mult_options();
void show_mult_options();
void collect_and_reset_mult_options(int save);
