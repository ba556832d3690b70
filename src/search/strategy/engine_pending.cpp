// Stand-ins of the search engine's services until the engine lands.
#include "search/strategy/engine_pending.h"
#include "shell/errors.h"

void wagner(short*, int) { errmsg("Wagner trees are not available in this version"); }
void set_late_plandsch_errmarg() {}
void calculate_curlanderror(int, int) {}
void sl_report_tbr_params() {}
