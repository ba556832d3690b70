// Option words of the search commands: after '=' or ':', words of letters
// matched against a command's list in order (the first word the typed letters
// begin wins), each applied as it is read.
#pragma once
#include "shell/state_block.h"

// The settings of one block (the search strategies', say) as a command's
// option reader found them, put back when
// an error abandons the reader: a refused command leaves the settings as they
// were, not half changed by the words read before the bad one. (Not when the
// error closed a level of recursive sectorial search: closing it has already
// put back the settings of the level below.)
class search_options_guard {
public:
    search_options_guard(); // the settings of the search strategies and of swapping
    explicit search_options_guard(state_walk_fn walk);
    ~search_options_guard();
    search_options_guard(const search_options_guard&) = delete;
    search_options_guard& operator=(const search_options_guard&) = delete;

private:
    rows_snapshot settings;
    int level;
    int unwinding;
};

// The settings of the search commands (strategies, swapping, rebuilding and
// the packing options they set) as a command found them, put back when it
// ends, however it ends: a command that runs a block of search commands for
// its own work ("resample", "qnelsen") keeps none of the settings the block
// set for its runs.
class search_settings_kept {
public:
    search_settings_kept();
    ~search_settings_kept();
    search_settings_kept(const search_settings_kept&) = delete;
    search_settings_kept& operator=(const search_settings_kept&) = delete;

private:
    rows_snapshot settings;
};

// Consumes the '=' or ':' and reads the words, applying each by its index in
// the list; with no word (a ';' next, say) shows the settings. Returns the
// words read. An unknown word is the error of schargerr with the command's name.
int read_option_words(const char* const* list, int count, const char* command, void (*apply)(int), void (*show)());
// Error "Unidentified string in WHAT options: WORD"; never returns.
[[noreturn]] void schargerr(const char* what, const char* word);
