// The start-up of the scripting language's control flow: the loop turn and
// the substitutions plugged into the reader, the loop base and level lent to
// the shell, and the array operator lent to the variable store.
#include "script/control.h"
#include "script/arrayops.h"
#include "script/loops.h"
#include "script/reader.h"
#include "script/subst.h"

void control_startup()
{
    loops_startup();
    subst_startup();
    reader_startup();
    arrayops_startup();
}
