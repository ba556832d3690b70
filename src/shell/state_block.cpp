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
    // Registration order across source files is not fixed by the language, so no block's reset may
    // count on another block having been reset first.
    for (state_reset_fn reset : state_blocks()) reset(reset_rows::all);
}

void reset_data_set_state()
{
    for (state_reset_fn reset : state_blocks()) reset(reset_rows::data_set);
}

namespace {
struct snapshot_cursor {
    // One cursor type serves both directions: the constructor fills only the vector, restore()
    // only the read pointer.
    bool settings_only;
    std::vector<unsigned char>* into;     // copying out
    const unsigned char* from;            // copying back
};

// Saving and restoring must pick the same rows, since the bytes carry no row names or sizes.
bool snapshot_row(const state_row& r, const snapshot_cursor& c)
{
    return !c.settings_only || r.life == vuk_life::setting;
}
}  // namespace

rows_snapshot::rows_snapshot(state_walk_fn w, bool settings) : walk(w), settings_only(settings)
{
    snapshot_cursor c{settings_only, &bytes, nullptr};
    walk([](const state_row& r, void* ctx) {
        auto* cur = static_cast<snapshot_cursor*>(ctx);
        if (!snapshot_row(r, *cur)) return;
        const auto* p = static_cast<const unsigned char*>(r.at);
        // Rows are packed without padding: after an 8-byte row, a 4-byte one fills offsets 8 to
        // 11. A pointer row saves the address, not what it points to.
        cur->into->insert(cur->into->end(), p, p + r.size);
    }, &c);
}

void rows_snapshot::restore() const
{
    snapshot_cursor c{settings_only, nullptr, bytes.data()};
    walk([](const state_row& r, void* ctx) {
        auto* cur = static_cast<snapshot_cursor*>(ctx);
        if (!snapshot_row(r, *cur)) return;
        memcpy(r.at, cur->from, r.size);
        // Advances only past rows that were saved; the walk must therefore visit rows in the same
        // order as when saving.
        cur->from += r.size;
    }, &c);
}
