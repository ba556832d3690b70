// Run control of the scripting language: "chkbreak", "errmsg", "progress",
// "resettime", "macseed", the scripting random generator and the handler of
// the separator row of the command table.
#pragma once
#include "script/control_state.h"

int macrand();                            // next scripting random number, 0 to 32767

void chkbreakcom();
void errmsgcom();
void progresscom();
void resettimecom();
void macrseedcom();
void nocom();
