// The scripting commands that move the reading between files and manage what
// a procedure file claims: "goto", "label", "recurse", "return", "private"
// and "safe".
#pragma once
#include "script/control_state.h"

void gotocom();
void labelcom();
void recursecom();
void returncom();
void privatecom();
void safecom();
