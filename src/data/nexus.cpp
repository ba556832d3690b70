// The NEXUS reader; until it is built, a NEXUS file given to "procedure" is
// refused instead of being run as commands.
#include "data/nexus.h"
#include "shell/errors.h"

void importcom() { errmsg("NEXUS reading is not available in this version"); }
