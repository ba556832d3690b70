// Progress line; nothing is drawn until progress reports are built.
#include "shell/progress.h"

void erdil_forgood() {}
void dildit(int, int, const char*) {}
void erdil() {}
