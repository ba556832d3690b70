// Loops of the scripting language: "loop" copies its body into scripting
// memory once and the reader reads the copy again for each value; the loop
// base of each input file; unwinding every loop after an error.
#pragma once
#include "script/control_state.h"

void report_loops();                      // the loop line, with reports on
void stop_loops();                        // after an error or a break: every loop closed
int loop_level();                         // atloop
void loops_only();                        // the error for endloop/setloop/continue outside loops
void set_loop_base(int base, int shift);  // a file opened or closed: its loop base and variable shift

void loopcom();
void endloopcom();
void setloopcom();
void continuecom();
void loops_startup();                     // lends the shell the loop base and level
