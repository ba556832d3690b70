// PCR values and leaf stability ("tcomp !"); not built yet, so the form
// answers that it is not available.
#include "consensus/pcr.h"
#include "shell/errors.h"

void show_pcrvals() { errmsg("PCR values are not available in this version"); }
