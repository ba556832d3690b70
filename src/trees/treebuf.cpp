// Tree buffer services used by the shell; the buffer itself arrives with the
// tree store (until then these do nothing).
#include "trees/treebuf.h"
#include "data/data.h"

int reset_maxtrees(int, int) { return 0; }
void close_tags_as_svg() {}
void reset_nodmsg() {}
void allocate_shrinkthenod() {}
void initmultvaltree() {}
void set_taxonomy(int) {}

void randomlist(int n, uint16_t* list, int, int)
{
    for (int i = 0; i < n; ++i) list[i] = static_cast<uint16_t>(i);
}

const char* taxname_out(int taxon) { return taxname[taxon]; }
int16_t* gettre(int) { return nullptr; }
