// Small shared helpers: generator, bit tables, string routines, timers, the
// search time limit and the banner.
#include "shell/util.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/typo.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

int riduda_rand()
{
    riduda_seed = riduda_seed * 1103515245u + 12345u;
    return static_cast<int>((riduda_seed >> 16) & 0x7fff);
}

void randinit()
{
    riduda_seed = ranseed ? static_cast<uint32_t>(ranseed) : static_cast<uint32_t>(time(nullptr));
    riduda_rand();
}

void make_bit_tables()
{
    for (int v = 0; v < 65536; ++v) tmems[v] = static_cast<unsigned char>(__builtin_popcount(v));
    for (int b = 0; b < 256; ++b) {
        lobix[b] = b ? static_cast<signed char>(__builtin_ctz(b)) : 8;
        hibix[b] = b ? static_cast<signed char>(31 - __builtin_clz(b)) : -1;
    }
}

int fmems(uint32_t w) { return tmems[w & 0xffff] + tmems[w >> 16]; }

int flobix(uint32_t w)
{
    for (int i = 0; i < 4; ++i, w >>= 8)
        if (w & 0xff) return i * 8 + lobix[w & 0xff];
    return 32;
}

int fhibix(uint32_t w)
{
    for (int i = 3; i >= 0; --i)
        if ((w >> (i * 8)) & 0xff) return i * 8 + hibix[(w >> (i * 8)) & 0xff];
    return -1;
}

char* namov(const char* src, char* dst)
{
    while ((*dst = *src++)) ++dst;
    return dst;
}

char* strend(char* s) { return s + strlen(s); }

int strlength(const char* s) { return static_cast<int>(strlen(s)); }

char* setb(int n, int value, char* p)
{
    if (n < 1) return p;
    memset(p, value, static_cast<size_t>(n));
    return p + n;
}

char* identb(int n, int first, char* p)
{
    for (int i = 0; i < n; ++i) p[i] = static_cast<char>(first + i);
    return p + (n > 0 ? n : 0);
}

int brevcomp(const char* word, const char* name)
{
    if (admit_inner_typos == 1) return needwunsch_typo(word, name, "option") ? 0 : 1;
    for (; *word; ++word, ++name)
        if (*word != *name) return *word - *name;
    return 0;
}

int namecomp(const char* a, const char* b)
{
    for (; *a || *b; ++a, ++b) {
        int d = tolower(static_cast<unsigned char>(*a)) - tolower(static_cast<unsigned char>(*b));
        if (d) return d;
    }
    return 0;
}

int namediff(const char* a, const char* b)
{
    for (; *a; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return static_cast<unsigned char>(*a);
    return 0;
}

double now_seconds()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

void timeset(double* t) { *t = now_seconds(); }

double lapsed(double t) { return now_seconds() - t; }

const char* timestring()
{
    static char text[32];
    long s = static_cast<long>(lapsed(startime));
    if (s < 0) s = 0;
    snprintf(text, sizeof text, "%li:%02li:%02li", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

int timeisout()
{
    if (!doing_a_search) return 0;
    if (interrupted_search) {
        userstop = 1;
        newln();
        spewem("Parent process mandated not to do more searches!");
        newln();
        return 1;
    }
    if (mytimeout && lapsed(startime) >= mytimeout && !userstop) {
        userstop = 3;
        newln();
        newln();
        joinem("Interrupting search (time is out!)\n");
        newln();
        return 1;
    }
    return 0;
}

static const char* const VUK_VERSION = "1.5";
static const char* const VUK_DATE = "July 2022";

void versioncom()
{
    if (has_log()) {
        fprintf(logfile, "\n\n------------------------------------------------------------------\n\n"
                         "    V. U. K.  Version %s (%s) - 64 bits\n\n",
                VUK_VERSION, VUK_DATE);
        for (int i = 0; i < 66; ++i) fputc('-', logfile);
        fputc('\n', logfile);
    }
    clscom();
    fprintf(stderr, "\n\n\r      V. U. K.  Version %s - 64 bits - (%s)\n\r", VUK_VERSION, VUK_DATE);
    fprintf(stderr, "\n\r");
}
