// C-script clean-up hooks; nothing runs until the interpreter exists.
#include "cscript/cscript.h"

void pipes_to_zero() {}
void cscript_error_cleanup() {}
