// "if", "else", "end" and "xend": a condition read as one parenthesized
// expression, and the skipper that reads words with substitutions off up to
// the matching "else" or "end". Nesting is counted while skipping, and an
// entered block is left by reading on; the only thing kept between commands
// is how many entered blocks each input level holds, so that an "else" read
// where no "if" was entered is refused instead of skipping the commands after
// it up to some later "end".
#include "script/conditions.h"
#include "script/expr.h"
#include "script/loops.h"
#include "script/macro.h"
#include "script/reader.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>

// The branches entered by reading on ("if" true, or the "else" branch of an
// "if" false) and not yet closed by their "end", per input level. Levels
// above the one read from belong to files that have closed. Counts may stay
// behind when a branch is left another way (a jump, "continue", an error):
// an "else" is then let through as before, never refused wrongly.
#define CONDITIONS_FILE_STATE(X, A) \
    A(state, int, open_branches, [64], {})                  /* entered branches per input level */ \
    X(state, int, branches_top, -1)                          /* highest level with a count */
VUK_FILE_STATE(CONDITIONS_FILE_STATE)

// The count of the current level, the levels of closed files forgotten;
// nullptr past the levels counted (an "else" there is not checked).
static int* branches_here()
{
    int level = giveme_curproc_level();
    for (; branches_top > level; --branches_top)
        if (branches_top >= 0 && branches_top < 64) open_branches[branches_top] = 0;
    if (level < 0 || level >= 64) return nullptr;
    if (branches_top < level) branches_top = level;
    return &open_branches[level];
}

// With substitutions off for the skipper's reading.
struct no_substitutions {
    no_substitutions() { ignore_quotes = ignore_dollars = 1; }
    ~no_substitutions() { ignore_quotes = ignore_dollars = 0; }
};

// While skipping, a file that ends is closed without the shell's own message,
// so the skipper reports what was left open.
struct quiet_eof {
    int was = ignore_eof_msg;
    quiet_eof() { ignore_eof_msg = 1; }
    ~quiet_eof() { ignore_eof_msg = was; }
};

void getst()
{
    int c;
    do c = gtch();
    while (c != 0 && isspace(c) && !end_of_input());
    if (c == ';' || c == '(') {
        strcpy(cmdname, "x");
        return;
    }
    size_t n = 0;
    while (c != ';' && c != '(' && !isspace(c) && c != 0 && n < 100) {
        cmdname[n++] = static_cast<char>(c);
        c = gtch();
    }
    cmdname[n] = 0;
}

static bool abbreviates_quote(const char* word)
{
    size_t n = strlen(word);
    return n && n <= 5 && !strncmp(word, "quote", n);
}

// Whether the text holds what ends the skipping begun before it, read by the
// skipper's own rules (getst and disallow below).
static bool skip_ends_in(const char* p, void*)
{
    int depth = 1;
    for (;;) {
        while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) return false;
        char word[101];
        size_t n = 0;
        if (*p == ';' || *p == '(') {
            strcpy(word, "x");
            ++p;
        } else {
            while (*p && *p != ';' && *p != '(' && !isspace(static_cast<unsigned char>(*p)) && n < 100) word[n++] = *p++;
            word[n] = 0;
            if (*p && n < 100) ++p;
        }
        if (!strcmp(word, "if") || !strcmp(word, "ifnot")) ++depth;
        else if (!strcmp(word, "else")) {
            if (depth == 1) return true;
        } else if (!strcmp(word, "xend")) return true;
        else if (!strcmp(word, "end")) --depth;
        else if (abbreviates_quote(word)) {
            p = strchr(p, ';');
            if (!p) return false;
            ++p;
        }
        if (!depth) return true;
    }
}

// Skips as disallow() says; true when the skipping stopped at an "else",
// whose branch is then entered.
static bool skip_branch()
{
    int depth = 1;
    int level = giveme_curproc_level();
    {
        // Skipping that the base input never ends would take every later
        // command with it, "quit" included: it is refused at once, its line
        // dropped, when the rest of the input can be seen to lack its end.
        if (base_input_ends_before(skip_ends_in, nullptr))
            errmsg("Found end-of-file:", "\"if\" not matched by \"end\" or \"else\"");
    }
    quiet_eof quiet;
    for (;;) {
        {
            no_substitutions off;
            getst();
        }
        if (giveme_curproc_level() < level || (level == 0 && end_of_input()))
            errmsg("Found end-of-file:", "\"if\" not matched by \"end\" or \"else\"");
        if (!strcmp(cmdname, "if") || !strcmp(cmdname, "ifnot")) {
            ++depth;
        } else if (!strcmp(cmdname, "else")) {
            if (depth == 1) return true;
        } else if (!strcmp(cmdname, "xend")) {
            return false;
        } else if (!strcmp(cmdname, "end")) {
            --depth;
        } else if (abbreviates_quote(cmdname)) {
            no_substitutions off;
            for (int c = gtch(); c != ';'; c = gtch())
                if (giveme_curproc_level() < level || (level == 0 && end_of_input()))
                    errmsg("Found end-of-file:", "\"if\" not matched by \"end\" or \"else\"");
        }
        if (!depth) return false;
    }
}

void disallow() { skip_branch(); }

// Reads "( condition )" with the reports of conditions; the value truncated.
static int read_condition()
{
    bool report = macroreport && !reading_screen();
    if (report) tojoin("IF ");
    keep_setting<int> depth(pares, 0);
    keep_setting<int> one_operand(stop_on_balance, 1);
    keep_setting<int> condition(doingif, 1);
    return static_cast<int>(expresval());
}

void ifcom()
{
    if (gtnb() != '(') errmsg("Use if( condition ) ...actions... end");
    ungtch();
    int truth = read_condition();
    if (gtnb() == ')') errmsg("Unbalanced ')' in expression");
    ungtch();
    bool report = macroreport && !reading_screen();
    if (truth) {
        if (report) {
            tojoin(" ---> TRUE");
            spewout();
        }
        if (int* open = branches_here()) ++*open;
        return;
    }
    if (report) {
        tojoin(" ---> FALSE!");
        spewout();
    }
    if (reading_screen() && atloop < 0) errmsg("Condition not fullfilled");
    if (skip_branch())
        if (int* open = branches_here()) ++*open;
}

void elsecom()
{
    int* open = branches_here();
    if (open && !*open) errmsg("\"else\" outside an \"if\" block (no \"if\" was entered)");
    // the skipping ends the branch at its "end", or enters another "else"
    if (!skip_branch() && open && *open) --*open;
}

void endcom()
{
    int* open = branches_here();
    if (open && *open) --*open;
}

#undef CONDITIONS_FILE_STATE
