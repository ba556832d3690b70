// Sectorial search recursion; nothing to restore until sectors exist.
#include "search/strategy/sectors.h"
#include "data/data.h"
#include "search/strategy/drift.h"
#include "search/strategy/ratchet.h"

void reset_pre_recurse_status() {}
void prepare_ss_recursive_mem() {}
// The automatic settings for a data set just read: the substitutions of the
// ratchet and of drifting grow with the taxa (the combined driver's settings
// come with that driver).
void initialize_autoset()
{
    int t = nt / 8;
    dftshift = ratshift = t < 10 ? 20 : (t < 200 ? t : 200);
}

// Sector searches and "xmult" are not built: no command runs inside a sector,
// no reduced data replace the full data, and "xmult" keeps no memory of its own.
void ban_commands_from_ss_recursion() {}
void debuf_reduced_data(int) {}
void wipe_xmulttag() {}
