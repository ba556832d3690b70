// The display buffer of recent output lines; it keeps nothing until the viewer
// and its buffer are built.
#include "shell/dispbuf.h"

void initialize_winbufsiz(int) {}
void spewtogil(const char*) {}
void copygil(int) {}
