// The reader of the option words of "mult", "ratchet" and "drift", and the
// error of an unknown option word shared by the search commands.
#include "search/strategy/options.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <string>

void schargerr(const char* what, const char* word) { myerr("Unidentified string in %s options: %s", what, word); }

int read_option_words(const char* const* list, int count, const char* command, void (*apply)(int), void (*show)())
{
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
