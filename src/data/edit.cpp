// Cell editing is not built yet: the form is refused with a clear message.
#include "data/edit.h"
#include "shell/errors.h"

void changedatcom() { errmsg("Editing cells with \"xread =\" is not available in this version"); }
