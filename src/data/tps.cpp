// TPS import ("dmerge |").
#include "data/tps.h"
#include "shell/errors.h"

void merge_tps(const char*, FILE* out, const std::vector<std::string>&)
{
    fclose(out);
    errmsg("TPS import is not available in this version");
}
