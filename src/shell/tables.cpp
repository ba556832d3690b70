// The default integer table printer (plain layout: ten columns headed 0 to 9,
// one row per ten items). Codes -1 to -5 print as fixed marks.
#include "shell/tables.h"
#include "shell/loop.h"
#include "shell/output.h"
#include <cstdio>
#include <cstring>

static const char* code_text(int v)
{
    switch (v) {
    case -1: return "    --";
    case -2: return "    Y ";
    case -3: return "    N ";
    case -4: return "      ";
    case -5: return "    X ";
    default: return nullptr;
    }
}

static void cell_text(int v, int extra)
{
    const char* code = code_text(v);
    if (!code) {
        tojoin(wintvert(6 + extra, v));
        return;
    }
    int half = extra / 2;
    spewspx(half);
    tojoin(code);
    spewspx(extra - half);
}

int printable_default(int first, int end, int* values)
{
    unsigned char saved_break = breakable;
    spewem(tabletitle);
    breakable = 0;
    int extra = 0;
    for (int i = first; i < end; ++i) {
        char text[16];
        int len = snprintf(text, sizeof text, "%i", values[i]);
        if (len - 6 > extra) extra = len - 6;
    }
    int start = first / 10 * 10;
    for (int i = start; i < first; ++i) values[i] = -4;
    int cols = end >= 1 && end <= 9 ? end : end ? 10 : 0;
    newln();
    spewspx(7);
    for (int k = 0; k < cols; ++k) {
        spewspx(6);
        spewch('0' + k);
        spewspx(extra);
    }
    newln();
    spewspx(7 + cols * (7 + extra));
    newln();
    for (int row = start; row < end; row += 10) {
        spewch(' ');
        tojoin(wintvert(6, row));
        for (int i = row; i < row + 10 && i < end; ++i) {
            spewch(' ');
            cell_text(values[i], extra);
        }
        newln();
    }
    newln();
    breakable = saved_break;
    return 1;
}
