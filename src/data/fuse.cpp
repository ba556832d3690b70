// Fusing characters with identical names ("dmerge*").
#include "data/fuse.h"
#include "shell/errors.h"

void merge_chars() { errmsg("Fusing characters is not available in this version"); }
