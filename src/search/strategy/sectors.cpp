// Sectorial search recursion; nothing to restore until sectors exist.
#include "search/strategy/sectors.h"

void reset_pre_recurse_status() {}
void prepare_ss_recursive_mem() {}
void initialize_autoset() {}
