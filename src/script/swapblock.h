// The command blocks of "sprit", "tbrit", "bandb" and "forfiles": copying a
// block from the input into scripting memory once, and the frame every such
// loop keeps while it runs its block (the loop level for "continue", the
// loop-end flag, the scripting memory it took and the shell's block states).
#pragma once
#include "shell/bodies.h"

enum class swap_block_kind {
    rearrangement,  // "sprit", "tbrit", "bandb": a nested "sprit", "tbrit" or "bandb" is refused
    files,          // "forfiles": they open nested blocks; '$' expansion is off too
};

// Reads the commands of a block up to its closing "stop" and stores them at
// the top of scripting memory, the "s" of the closing "stop" replaced by the
// end-of-block byte and a zero byte. Returns the start of the text, which is
// also the mark to release the loop's memory back to. Quote substitution is
// off while copying (and '$' substitution for files). Errors: "Not enough RAM
// allocated for macros" (fewer than 100 free bytes, checked before reading),
// "Found end-of-file:" "expecting \"stop\"", "Not enough RAM available to
// continue macros... ", and for rearrangement blocks "Can't nest \"sprit\",
// \"tbrit\", or \"bandb\" commands". The top of scripting memory is unchanged
// after an error.
char* copy_swap_block(swap_block_kind kind);

// A running block loop. Opening one saves `menuing`, clears `swapended` and
// sets `macroswaploop` to the current loop level; run() runs the block once;
// closing it (normally or when an error unwinds the command) releases the
// scripting memory back to the block's start and gives `menuing`,
// `macroswapping` and `macroswaploop` back the values they had when it
// opened (0 and -2 when no other block loop runs). A rearrangement loop (but
// not a file loop) inside another one that is running is refused with the
// nesting error. A rearrangement loop run from a file loop's block gives the
// loop-end flag back too, so its "endswap" ends only itself.
class swap_loop {
public:
    swap_loop(char* block, swap_block_kind kind);
    ~swap_loop();
    swap_loop(const swap_loop&) = delete;
    swap_loop& operator=(const swap_loop&) = delete;

    // Runs the block once through the shell's block runner, with `menuing`
    // and `macroswapping` at 1. False when the shell's interrupt handling
    // stopped the block without abandoning the command (`menuing` changed).
    bool run();
    const char* text() const { return block_; }

private:
    // a rearrangement loop runs its block on a tree of the data in memory
    body_scope body_;
    char* block_;
    swap_block_kind kind_;
    int menuing_was_;
    int macroswapping_was_;
    int macroswaploop_was_;
    unsigned char swapended_was_;
};

// True while a "sprit", "tbrit" or "bandb" loop runs.
bool rearrangement_loop_running();
