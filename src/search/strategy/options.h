// Option words of the search commands: after '=' or ':', words of letters
// matched against a command's list in order (the first word the typed letters
// begin wins), each applied as it is read.
#pragma once

// Consumes the '=' or ':' and reads the words, applying each by its index in
// the list; with no word (a ';' next, say) shows the settings. Returns the
// words read. An unknown word is the error of schargerr with the command's name.
int read_option_words(const char* const* list, int count, const char* command, void (*apply)(int), void (*show)());
// Error "Unidentified string in WHAT options: WORD"; never returns.
[[noreturn]] void schargerr(const char* what, const char* word);
