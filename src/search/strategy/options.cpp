// The reader of the option words of "mult", "ratchet" and "drift", the error
// of an unknown option word shared by the search commands, and the guard that
// puts their settings back when a command is refused.
#include "search/strategy/options.h"
#include "search/pack/pack_state.h"
#include "search/strategy/rebuild_state.h"
#include "search/strategy/strategy_state.h"
#include "shell/shell_state.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <exception>
#include <string>

// The rows of the strategy block, then those of the swapping block (where the
// addition sequences of "mult" and "xmult" are kept).
static void walk_search_settings(state_row_fn fn, void* context)
{
    walk_strategy_state(fn, context);
    walk_swap_state(fn, context);
}

search_options_guard::search_options_guard() : search_options_guard(walk_search_settings) {}

static void walk_block_settings(state_row_fn fn, void* context)
{
    walk_search_settings(fn, context);
    walk_rebuild_state(fn, context);
    walk_pack_state(fn, context);
}

search_settings_kept::search_settings_kept() : settings(walk_block_settings) {}

search_settings_kept::~search_settings_kept() { settings.restore(); }

search_options_guard::search_options_guard(state_walk_fn walk)
    : settings(walk), level(ss_recurse_level), unwinding(std::uncaught_exceptions())
{
}

search_options_guard::~search_options_guard()
{
    if (std::uncaught_exceptions() > unwinding && ss_recurse_level == level) settings.restore();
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
