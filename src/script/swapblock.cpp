// Copying the block of "sprit", "tbrit", "bandb" and "forfiles" into
// scripting memory, and the frame of a loop that runs such a block: the
// loop-end flag, the loop level "continue" ends a run at, and the memory and
// shell states given back when the loop ends or an error abandons it.
#include "script/swapblock.h"
#include "script/macro.h"
#include "script/reader.h"
#include "script/swaploop_state.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>

// The rearrangement loops running now (a file loop may run one in its block,
// never one inside another).
static int rearrangement_loops = 0;

bool rearrangement_loop_running() { return rearrangement_loops > 0; }

[[noreturn]] static void nesting_refused() { errmsg("Can't nest \"sprit\", \"tbrit\", or \"bandb\" commands"); }

// The word the block's text from start ends with at to, by the depth rules
// of a block: a "stop" closes, a loop or block opens one more, and a
// rearrangement block inside a rearrangement block is refused.
enum class block_word { other, closes, opens, nested_rearrangement };
static block_word block_word_at(const char* start, const char* to, swap_block_kind kind)
{
    if (text_ends_with(start, to, "stop")) return block_word::closes;
    if (text_ends_with(start, to, "loop"))
        return to - start == 4 || !isalpha(static_cast<unsigned char>(to[-5])) ? block_word::opens : block_word::other;
    if (text_ends_with(start, to, "forfiles")) return block_word::opens;
    if (text_ends_with(start, to, "sprit") || text_ends_with(start, to, "tbrit") || text_ends_with(start, to, "bandb"))
        return kind == swap_block_kind::rearrangement ? block_word::nested_rearrangement : block_word::opens;
    return block_word::other;
}

// Whether the text holds the "stop" that closes a block opened before it,
// by the depth rules of the copy below; a nested loop the copy refuses
// counts as closed (the copy gives its error).
static bool block_closed_in(const char* text, void* context)
{
    swap_block_kind kind = *static_cast<const swap_block_kind*>(context);
    int depth = 1;
    for (const char* to = text; *to;) {
        ++to;
        switch (block_word_at(text, to, kind)) {
        case block_word::closes:
            if (--depth == 0) return true;
            break;
        case block_word::opens: ++depth; break;
        case block_word::nested_rearrangement: return true;
        case block_word::other: break;
        }
    }
    return false;
}

char* copy_swap_block(swap_block_kind kind)
{
    if (macvailram() < 100) errmsg("Not enough RAM allocated for macros");
    {
        // A block whose "stop" the base input never gives would take every
        // later command with it, "quit" included: it is refused at once,
        // its line dropped, when the rest of the input can be seen to lack it.
        if (base_input_ends_before(block_closed_in, &kind)) errmsg("Found end-of-file:", "expecting \"stop\"");
    }
    int input_level = giveme_curproc_level();
    char* start = maclomark();
    char* to = start;
    int depth = 1;
    {
        block_copy_switches off(kind == swap_block_kind::files, false);
        for (;;) {
            int c = gtch();
            if (giveme_curproc_level() < input_level || (input_level == 0 && end_of_input()))
                errmsg("Found end-of-file:", "expecting \"stop\"");
            chkram(to + 1);
            *to++ = static_cast<char>(c);
            block_word word = block_word_at(start, to, kind);
            if (word == block_word::nested_rearrangement) nesting_refused();
            if (word == block_word::opens) ++depth;
            if (word == block_word::closes && --depth == 0) break;
        }
    }
    // the "s" of the closing "stop" becomes the end of the block
    to -= 4;
    to[0] = BLOCK_END;
    to[1] = 0;
    macloram(to + 2 - start);
    return start;
}

swap_loop::swap_loop(char* block, swap_block_kind kind)
    : body_(kind == swap_block_kind::rearrangement ? unsigned{body_runs_on_data} : 0u), block_(block), kind_(kind), menuing_was_(menuing), macroswapping_was_(macroswapping),
      macroswaploop_was_(macroswaploop), swapended_was_(swapended)
{
    if (kind == swap_block_kind::rearrangement) {
        // a block that reads a file with another rearrangement loop in it
        if (rearrangement_loops) {
            macloset(block);
            nesting_refused();
        }
        ++rearrangement_loops;
    }
    swapended = 0;
    macroswaploop = atloop;
}

swap_loop::~swap_loop()
{
    if (kind_ == swap_block_kind::rearrangement) {
        --rearrangement_loops;
        swapended = swapended_was_;
    }
    // an error may already have given back the memory of enclosing loops
    if (macro_rambase && block_ >= macro_rambase && block_ < macro_loseg) macro_loseg = block_;
    menuing = static_cast<unsigned char>(menuing_was_);
    macroswapping = macroswapping_was_;
    macroswaploop = macroswaploop_was_;
}

bool swap_loop::run()
{
    menuing = 1;
    macroswapping = 1;
    fake_cmd_loop_for_macroswap(block_);
    // a "quit" inside the block does not end the program
    running_flag = 1;
    return menuing == 1;
}
