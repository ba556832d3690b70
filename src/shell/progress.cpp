// Progress line; nothing is drawn until progress reports are built.
#include "shell/progress.h"

void erdil() {}
void erdil_forgood() {}
