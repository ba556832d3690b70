// "goto", "label" and "recurse" over the shell's goto engine and its
// re-opening of the current file; "return" (close the file, with an exit
// status), "private" (private variables of the files called from this one)
// and "safe" (fail early when cells, loop levels or memory would run out).
#include "script/jumps.h"
#include "script/expr.h"
#include "script/loops.h"
#include "script/macro.h"
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>
#include <strings.h>

void gotocom()
{
    script_checks();
    reading_literal_file = 2;
    do_goto(1);
    reading_literal_file = 0;
}

void labelcom()
{
    full_name_check();
    notime();
    rdfilename();
}

void recursecom()
{
    script_checks();
    recurse_input();
}

void returncom()
{
    if (parallel_return()) return;
    script_checks();
    bool retain = gtnb() == '=';
    if (!retain) ungtch();
    bool with_status = peep() != ';';
    double status = with_status ? macnu() : 0;
    // the words after the status refuse it before the file (or the block
    // that runs it) is closed: then what is read next is no longer its
    refuse_words_left_of_form();
    if (with_status) last_exstatus = status;
    if (retain) retain_current_variables = 1;
    try {
        closeproc();
    } catch (...) {
        retain_current_variables = 0;
        throw;
    }
    retain_current_variables = 0;
    if (macroreport) {
        myp("Exit status = %i\n", static_cast<int>(last_exstatus));
    }
}

void privatecom()
{
    script_checks();
    if (peep() != ';') {
        int n = imacnu();
        if (n < 0) errmsg("Can't set private variables to less than 0");
        set_this_atvar(n);
    }
    myp("%i private variables in %s (var. shift=%i)\n", giveme_atvar(), giveme_curproc_name(), addatvar);
}

static bool abbreviates(const char* word, const char* full)
{
    size_t n = strlen(word);
    return n && n <= strlen(full) && !strncasecmp(word, full, n);
}

void safecom()
{
    script_checks();
    char word[16];
    size_t n = 0;
    int c = gtnb();
    while (isalpha(c)) {
        if (n < sizeof word - 1) word[n++] = static_cast<char>(c);
        c = gtch();
    }
    ungtch();
    word[n] = 0;
    bool vars = abbreviates(word, "vars"), loops = abbreviates(word, "loops"), ram = abbreviates(word, "ram");
    if (!vars && !loops && !ram) errmsg("Must specify either vars, loops, or ram");
    long want = imacnu();
    if (vars) {
        long have = Maxvars - addatvar;
        if (want > have) errmsg("Only", intvert(have), "vars. available");
    } else if (loops) {
        long have = Maxloop - addatloop - 1;
        if (want > have) errmsg("Only", intvert(have), "loops available");
    } else {
        long have = static_cast<long>(macvailram());
        if (want > have) errmsg("Only", intvert(have), "bytes available");
    }
}
