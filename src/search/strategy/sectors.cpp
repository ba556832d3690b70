// Sectorial search recursion; nothing to restore until sectors exist.
#include "search/strategy/sectors.h"

void reset_pre_recurse_status() {}
void prepare_ss_recursive_mem() {}
void initialize_autoset() {}

// Sector searches and "xmult" are not built: no command runs inside a sector,
// no reduced data replace the full data, and "xmult" keeps no memory of its own.
void ban_commands_from_ss_recursion() {}
void debuf_reduced_data(int) {}
void wipe_xmulttag() {}
