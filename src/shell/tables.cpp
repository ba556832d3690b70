// Stand-in table printer and switch reader until the table module is built:
// one value per line under the title, and the plain on/off switch.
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

void onoff(unsigned char* flag, const char* label)
{
    int c = gtnb();
    if (c == '=') *flag = 1;
    else if (c == '-') *flag = 0;
    else if (c == '/') *flag = !*flag;
    else ungtch();
    if (report_status) {
        tojoin(label);
        tojoin(*flag ? " is ON" : " is OFF");
        spewout();
        notime();
    }
}
