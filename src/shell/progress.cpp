// Progress line; nothing is drawn until progress reports are built.
#include "shell/progress.h"

void erdil_forgood() {}
void dildit(long, long, const char*) {}
void erdil() {}
