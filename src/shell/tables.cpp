// Stand-in table printer until the table module is built: one value per
// line under the title.
#include "shell/tables.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/input.h"

static int print_plain(int first, int end, int* values)
{
    spewem(tabletitle);
    for (int i = first; i < end; ++i) spewem(intvert(i), intvert(values[i]));
    return 1;
}

int (*printable)(int first, int end, int* values) = print_plain;
