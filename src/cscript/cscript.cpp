// C scripts as the lower layers see them: what an error undoes. Nothing runs
// until the interpreter exists.
#include "cscript/cscript.h"
#include "shell/errors.h"

void pipes_to_zero() {}
void cscript_error_cleanup() {}

static void error_cleanup()
{
    pipes_to_zero();
    if (running_pico) cscript_error_cleanup();
    doing_pico_progress = 0;
}

void cscript_startup() { add_hook(on_error, error_cleanup); }
