// "maketable": arrays shown as tables, and tables captured into arrays.
#pragma once

void maketablecom();
// Points the shell's table hooks at the capture into arrays.
void maketable_startup();
