// Option words of the search commands: after '=' or ':', words of letters
// matched against a command's list in order (the first word the typed letters
// begin wins), each applied as it is read.
#pragma once
#include "shell/state_block.h"
#include <vector>

// The settings that the options of the search commands set, as a command
// found them: the setting rows of the strategies, of swapping, rebuilding,
// drifting and of the packing options they set, and the instructions for
// sectors stored for the level running (kept in the data's memory, beside
// the rows).
class search_options_copy {
public:
    explicit search_options_copy(state_walk_fn walk);
    search_options_copy();
    void restore() const;

private:
    rows_snapshot settings;
    const char* block_base;               // the instructions of the levels as laid out when copied
    int block_level;
    std::vector<char> block;
};

// The settings of one block (the search options above, say) as a command's
// option reader found them, put back when
// an error abandons the reader: a refused command leaves the settings as they
// were, not half changed by the words read before the bad one. (Not when the
// error closed a level of recursive sectorial search: closing it has already
// put back the settings of the level below.)
class search_options_guard {
public:
    search_options_guard(); // the settings the options of the search commands set
    explicit search_options_guard(state_walk_fn walk);
    ~search_options_guard();
    search_options_guard(const search_options_guard&) = delete;
    search_options_guard& operator=(const search_options_guard&) = delete;

private:
    search_options_copy settings;
    int level;
    int unwinding;
};

// The settings of the search commands (as above) as a command found them,
// put back when it ends, however it ends: a command that runs a block of
// search commands for its own work ("resample", "qnelsen") keeps none of the
// settings the block set for its runs.
class search_settings_kept {
public:
    search_settings_kept();
    ~search_settings_kept();
    search_settings_kept(const search_settings_kept&) = delete;
    search_settings_kept& operator=(const search_settings_kept&) = delete;

private:
    search_options_copy settings;
};

// The copy the search bracket keeps of the settings above while a search
// command is prepared and put back when the command is refused before it
// searched (installed by strategy_startup).
void install_search_options_copy();

// Consumes the '=' or ':' and reads the words, applying each by its index in
// the list; with no word (a ';' next, say) shows the settings. Returns the
// words read. An unknown word is the error of schargerr with the command's name.
int read_option_words(const char* const* list, int count, const char* command, void (*apply)(int), void (*show)());
// Error "Unidentified string in WHAT options: WORD"; never returns.
[[noreturn]] void schargerr(const char* what, const char* word);
