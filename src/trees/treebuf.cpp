// Tree buffer services used by the shell; the buffer itself arrives with the
// tree store (until then these do nothing).
#include "trees/treebuf.h"

int reset_maxtrees(int, int) { return 0; }
void close_tags_as_svg() {}
void reset_nodmsg() {}
