// The registered state blocks and the two program-wide resets walked over
// them; the blocks themselves live with their subsystems.
#include "shell/state_block.h"
#include <vector>

// Blocks register during static initialization: the list is made on first use.
static std::vector<state_reset_fn>& state_blocks()
{
    static std::vector<state_reset_fn> blocks;
    return blocks;
}

bool register_state_block(state_reset_fn reset)
{
    state_blocks().push_back(reset);
    return true;
}

static std::vector<state_walk_fn>& state_walks()
{
    static std::vector<state_walk_fn> walks;
    return walks;
}

bool register_state_rows(state_walk_fn walk)
{
    state_walks().push_back(walk);
    return true;
}

void walk_all_state(state_row_fn fn, void* context)
{
    for (state_walk_fn walk : state_walks()) walk(fn, context);
}

void reset_all_state()
{
    for (state_reset_fn reset : state_blocks()) reset(reset_rows::all);
}

void reset_data_set_state()
{
    for (state_reset_fn reset : state_blocks()) reset(reset_rows::data_set);
}
