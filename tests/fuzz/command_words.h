// The word scan the fuzzers share to keep what they run inside the work
// folder: every word of letters of a command text is looked up as a command
// would be (abbreviations included).
#pragma once
#include "shell/commands.h"
#include <cctype>
#include <string>

// Whether a word of `text` is `longest` letters or more, or is one that
// `refused(word, row)` turns down (row: the command table row the word
// names, -1 when none).
template <class Refused> bool names_refused_word(const std::string& text, size_t longest, Refused refused)
{
    for (size_t i = 0; i < text.size();) {
        if (!isalpha(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::string word;
        while (i < text.size() && isalpha(static_cast<unsigned char>(text[i])))
            word += static_cast<char>(tolower(static_cast<unsigned char>(text[i++])));
        if (word.size() >= longest || refused(word, find_command(word.c_str()))) return true;
    }
    return false;
}
