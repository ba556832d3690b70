// The reader of the option words of "mult", "ratchet" and "drift", the error
// of an unknown option word shared by the search commands, and the copies of
// the settings their options set, put back when a command is refused.
#include "search/strategy/options.h"
#include "search/pack/pack_state.h"
#include "search/swap/perttbr.h"
#include "search/swap/precheck.h"
#include "search/strategy/rebuild_state.h"
#include "search/strategy/sectors.h"
#include "search/strategy/strategy_state.h"
#include "shell/shell_state.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

// The setting rows that the options of the search commands set: those of
// the strategies, of swapping (where the addition sequences of "mult" and
// "xmult" are kept), of drifting, of rebuilding and of the packing options.
static void walk_option_settings(state_row_fn fn, void* context)
{
    walk_strategy_state(fn, context);
    walk_swap_state(fn, context);
    walk_perttbr_state(fn, context);
    walk_rebuild_state(fn, context);
    walk_pack_state(fn, context);
}

// The instructions for sectors of the level running ("sectsch = [ ... ]")
// are kept with the data, one block a level, while the data allow levels.
search_options_copy::search_options_copy(state_walk_fn walk)
    : settings(walk), block_base(user_ss_insts), block_level(ss_recurse_level)
{
    if (!block_base || block_level >= ss_maxrecurse) return;
    const char* at = block_base + static_cast<size_t>(block_level) * SS_INSTS_SIZE;
    block.assign(at, at + SS_INSTS_SIZE);
}

search_options_copy::search_options_copy() : search_options_copy(walk_option_settings) {}

void search_options_copy::restore() const
{
    settings.restore();
    // (not onto the blocks of another data set)
    if (!block.empty() && user_ss_insts == block_base && block_level < ss_maxrecurse)
        memcpy(user_ss_insts + static_cast<size_t>(block_level) * SS_INSTS_SIZE, block.data(), block.size());
}

search_options_guard::search_options_guard() : search_options_guard(walk_option_settings) {}

search_options_guard::search_options_guard(state_walk_fn walk)
    : settings(walk), level(ss_recurse_level), unwinding(std::uncaught_exceptions())
{
}

search_options_guard::~search_options_guard()
{
    if (std::uncaught_exceptions() > unwinding && ss_recurse_level == level) settings.restore();
}

search_settings_kept::search_settings_kept() = default;

search_settings_kept::~search_settings_kept() { settings.restore(); }

// The bracket's copy: one search command at a time, taken before the command
// reads its options.
#define OPTIONS_FILE_STATE(X, A) \
    X(state, std::optional<search_options_copy>, bracket_copy, {}) /* the settings as the search command running found them */
VUK_FILE_STATE(OPTIONS_FILE_STATE)
#undef OPTIONS_FILE_STATE

void install_search_options_copy()
{
    search_options_hooks.keep = [] { bracket_copy.emplace(); };
    search_options_hooks.put_back = [] {
        if (bracket_copy) bracket_copy->restore();
        bracket_copy.reset();
    };
    search_options_hooks.drop = [] { bracket_copy.reset(); };
}

void schargerr(const char* what, const char* word) { myerr("Unidentified string in %s options: %s", what, word); }

int read_option_words(const char* const* list, int count, const char* command, void (*apply)(int), void (*show)())
{
    search_options_guard refused;
    gtnb();
    int words = 0;
    while (isalpha(peep())) {
        rdcmd();
        std::string word = cmdname;
        int option = 0;
        while (option < count && brevcomp(word.c_str(), list[option])) ++option;
        if (option == count) schargerr(command, word.c_str());
        apply(option);
        ++words;
    }
    if (!words) show();
    return words;
}
