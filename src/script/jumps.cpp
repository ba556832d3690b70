// "goto", "label" and "recurse": scripting commands over the shell's goto
// engine and its re-opening of the current file. Scripting commands cannot be
// abbreviated and, except "label", need the scripting language on.
#include "script/jumps.h"
#include "script/macro.h"
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/tokens.h"
#include <cstring>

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
