// The scripting commands that move the reading between files: "goto",
// "label" and "recurse".
#pragma once

void gotocom();
void labelcom();
void recursecom();
