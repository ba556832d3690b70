// The data set and shared data helpers.
#include "data/data.h"
#include "shell/output.h"
#include <cstdio>

void writembytes(uint64_t bytes, int pad)
{
    uint64_t mb = bytes / 1000000;
    uint64_t hundredths = (bytes % 1000000 + 5000) / 10000;
    if (hundredths == 100) {
        ++mb;
        hundredths = 0;
    }
    uint64_t scale = 1;
    for (int i = 0; i < pad; ++i, scale *= 10)
        if (mb / scale < 10) spewch(' ');
    char text[64];
    snprintf(text, sizeof text, "%llu.%s%llu Mbytes", static_cast<unsigned long long>(mb),
             hundredths < 10 ? "0" : "", static_cast<unsigned long long>(hundredths));
    tojoin(text);
}

void unhide() {}
