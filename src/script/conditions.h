// Conditions of the scripting language: "if", "else", "end" and "xend", and
// the skipper that passes over the branch not taken.
#pragma once
#include "script/control_state.h"

void disallow();                          // skips to the matching "else" or "end"
void getst();                             // one word for the skipper, into cmdname

void ifcom();
void elsecom();
void endcom();
