// The scripting language: its start-up routine, which lends the shell the
// services of shell/hooks.h and adds its part to the error and break hooks,
// and the services it lends the data and the trees.
#pragma once
#include "shell/shell_state.h"

void script_startup();
void macro_errline(int nested);           // where an error happened, while the language is on
void stop_loops();                        // reports and unwinds the open loops (errors, breaks)
void ramreset_after_curse_recs(int level);
void set_macfloat_format(int n);
