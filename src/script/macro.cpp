// The scripting language as the lower layers see it: what it lends them and
// what it undoes after an error or a user break. The language itself is not
// built yet: these do nothing, and the shell's defaults serve in its place.
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/hooks.h"

void macro_errline(int) {}
void stop_loops() {}
void ramreset_after_curse_recs(int) {}
static void macros_on() {}
void set_macfloat_format(int) {}

static void error_display(int nested)
{
    macro_errline(nested);
    stop_loops();
}

static void error_cleanup() { ramreset_after_curse_recs(0); }

void script_startup()
{
    turn_macros_on = macros_on;
    set_script_error_display(error_display);
    add_hook(on_error, error_cleanup);
    add_hook(on_break, stop_loops);
    set_macfloat_format(-1);
}
