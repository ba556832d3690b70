// Small shared helpers: generator, bit tables, string routines, timers, the
// search time limit, the banner and the processor count.
#include "shell/util.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/typo.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

// One linear congruential state, riduda_seed, feeds both the bounded draws and the shuffles, and
// the shuffles first restart it from ranseed unless that is -1. The 32-bit bit routines add up
// table entries, so make_bit_tables has to run before them. Name comparisons give 0 for a match,
// and brevcomp hands over to the typo matcher when admit_inner_typos is 1. Elapsed times go
// through clock_seconds, and timeisout weighs them against the limits and leaves the reason for a
// stop in userstop.
int riduda_rand()
{
    riduda_seed = riduda_seed * 1103515245u + 12345u;
    // The low bits of a generator of this kind repeat after short periods, so bits 16 to 30 are
    // taken, giving 0 to 32767.
    return static_cast<int>((riduda_seed >> 16) & 0x7fff);
}

int riduda_below(int n)
{
    if (n <= 1) return 0;
    if (n <= 32768) {
        // For n = 10 the limit is 32760: draws from 32760 to 32767 are repeated, which leaves 3276
        // full runs of the remainders 0 to 9.
        int limit = 32768 - 32768 % n;
        int r;
        do r = riduda_rand();
        while (r >= limit);
        return r % n;
    }
    const int64_t range = int64_t{1} << 30;
    // For n = 1000000 the limit is 1073000000, so fewer than one draw in a thousand is repeated.
    int64_t limit = range - range % n;
    int64_t r;
    do r = (static_cast<int64_t>(riduda_rand()) << 15) | riduda_rand();
    while (r >= limit);
    return static_cast<int>(r % n);
}

void randinit()
{
    // A ranseed of 0 takes the time in seconds as the seed. The first number after seeding is
    // drawn and dropped.
    riduda_seed = ranseed ? static_cast<uint32_t>(ranseed) : static_cast<uint32_t>(time(nullptr));
    riduda_rand();
}

// Random permutations of 0..n-1: reseeded first when the seed is fixed, so
// each list of a run is the same for the same seed.
static void reseed()
{
    if (ranseed != -1) randinit();
}

// Shuffles from the top slot down. With keep set, the entries already in list are shuffled;
// otherwise it is filled with 0 to n - 1 first. A first of 0 or more serves both as a slot and as
// the value put in front, which fits the list that keep = 0 fills in.
void quick_randomlist(int n, short* list, int keep, int first)
{
    reseed();
    if (!keep)
        for (int i = 0; i < n; ++i) list[i] = static_cast<short>(i);
    int start = 0;
    if (first >= 0) {
        if (n <= 1) return;
        list[first] = list[0];
        list[0] = static_cast<short>(first);
        start = 1;
    }
    for (int p = n - 1; p >= start; --p) {
        // With first fixed, start is 1: for n = 5 and p = 4, r runs from 0 to 3 and slot 4 is
        // exchanged with one of slots 1 to 4.
        int r = riduda_rand() % (p - start + 1);
        short x = list[p];
        list[p] = list[start + r];
        list[start + r] = x;
    }
}

static void swap_entries(short* list, int a, int b)
{
    short x = list[a];
    list[a] = list[b];
    list[b] = x;
}

void randomlist(int n, short* list, int first, const signed char* mask)
{
    if (n >= 65535)
        errmsg("Sorry, can't make random lists of 65535 things or more... \nUse the no-taxon-limit version of VUK to "
               "avoid this problem.\n");
    reseed();
    auto active = [&](int i) { return !mask || mask[i] > 0; };
    if (!quick_randomization) {
        bool all = !mask || n < 1;
        if (!all) {
            all = true;
            for (int i = 0; i < n; ++i)
                if (!mask[i]) all = false;
        }
        if (all) {
            quick_randomlist(n, list, 0, first);
            return;
        }
        low_mark mark;
        short* items = lo_alloc<short>(static_cast<uint32_t>(n));
        short* order = lo_alloc<short>(static_cast<uint32_t>(n));
        int k = 0;
        if (first >= 0) items[k++] = static_cast<short>(first);
        // With n = 5, item 4 masked out and first = 2, items becomes 2 3 1 0 and the next loop
        // puts 4 in the last slot of list.
        for (int i = n - 1; i >= 0; --i)
            if (active(i) && i != first) items[k++] = static_cast<short>(i);
        for (int i = 0, w = k; i < n; ++i)
            if (!active(i)) list[w++] = static_cast<short>(i);
        // What is shuffled here is positions in items, not the items. A given first sits at
        // position 0, so fixing position 0 keeps it in front.
        quick_randomlist(k, order, 0, first >= 0 ? 0 : -1);
        for (int i = 0; i < k; ++i) list[i] = items[order[i]];
        return;
    }
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (active(i)) list[k++] = static_cast<short>(i);
    // Inactive items are laid from the end backwards: with n = 5 and items 1 and 3 inactive, the
    // list ends in 3 1.
    for (int i = 0, back = n; i < n; ++i)
        if (!active(i)) list[--back] = static_cast<short>(i);
    if (first >= 0) {
        for (int i = 0; i < k; ++i)
            if (list[i] == first) {
                swap_entries(list, 0, i);
                break;
            }
        if (k < 2) return;
        // Swap partners come from slots 1 to k - 1, so first stays in slot 0.
        for (int j = 1; j < k; ++j) swap_entries(list, j, 1 + riduda_rand() % (k - 1));
    } else {
        for (int j = 0; j < k; ++j) swap_entries(list, j, riduda_rand() % k);
    }
}

void make_bit_tables()
{
    for (int v = 0; v < 65536; ++v) tmems[v] = static_cast<unsigned char>(__builtin_popcount(v));
    for (int b = 0; b < 256; ++b) {
        // The builtins are undefined for 0, so a zero byte gets 8 or -1, values no real bit
        // position has. For b = 40, bits 3 and 5 are set: lobix is 3 and hibix 5.
        lobix[b] = b ? static_cast<signed char>(__builtin_ctz(b)) : 8;
        hibix[b] = b ? static_cast<signed char>(31 - __builtin_clz(b)) : -1;
    }
}

int fmems(uint32_t w) { return tmems[w & 0xffff] + tmems[w >> 16]; }

// The lowest nonzero byte decides: for 0x00014000 that is byte 1, 0x40, giving 8 + 6 = 14. A word
// without set bits gives 32.
int flobix(uint32_t w)
{
    for (int i = 0; i < 4; ++i, w >>= 8)
        if (w & 0xff) return i * 8 + lobix[w & 0xff];
    return 32;
}

// Searches from the top byte down: 0x00014000 gives 16 from byte 2. A zero word gives -1.
int fhibix(uint32_t w)
{
    for (int i = 3; i >= 0; --i)
        if ((w >> (i * 8)) & 0xff) return i * 8 + hibix[(w >> (i * 8)) & 0xff];
    return -1;
}

// Copies the terminator too and returns its place in dst, so the next call can append there. The
// caller must provide room for the whole string.
char* namov(const char* src, char* dst)
{
    while ((*dst = *src++)) ++dst;
    return dst;
}

// In the exact comparison, which respects case, 0 means that word is a prefix of name: "sav"
// matches "save", and an empty word matches any name.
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

// Only a is followed to its end, so "Homo" against "homo_sapiens" gives 0. A nonzero result is the
// differing character of a, not an ordering.
int namediff(const char* a, const char* b)
{
    for (; *a; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b)))
            return static_cast<unsigned char>(*a);
    return 0;
}

static double wall_clock()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
}

double (*clock_seconds)() = wall_clock;

double now_seconds() { return clock_seconds(); }

void timeset(double* t) { *t = now_seconds(); }

double lapsed(double t) { return now_seconds() - t; }

// The text lives in one static buffer that the next call overwrites. 3725 seconds read 1:02:05,
// and a clock set back below startime shows as zero.
const char* timestring()
{
    static char text[32];
    long s = static_cast<long>(lapsed(startime));
    if (s < 0) s = 0;
    snprintf(text, sizeof text, "%li:%02li:%02li", s / 3600, (s / 60) % 60, s % 60);
    return text;
}

bool time_limit_set() { return mytimeout || outer_deadline > 0; }

// Returns 1 when the search must end. Both clock tests are skipped once userstop is set, so a stop
// already under way is not replaced or announced again.
int timeisout()
{
    if (!doing_a_search) return 0;
    if (interrupted_search) {
        userstop = stop_asked;
        newln();
        spewem("Parent process mandated not to do more searches!");
        newln();
        return 1;
    }
    // The time-out of the sectorial search whose sectors run these commands
    // ends all of it: a stop the blocks of the sectors pass up (the search
    // reports its time-out when the stop reaches it), not a time-out of the
    // command in hand, after which its block would go on.
    if (outer_deadline > 0 && !userstop && now_seconds() >= outer_deadline) {
        userstop = stop_asked;
        return 1;
    }
    if (mytimeout && lapsed(startime) >= mytimeout && !userstop) {
        userstop = stop_time_out;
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
    char banner[128];
    int n = snprintf(banner, sizeof banner, "\n\n\r      V. U. K.  Version %s - 64 bits - (%s)\n\r\n\r", VUK_VERSION, VUK_DATE);
    screen_write(banner, static_cast<size_t>(n));
    fflush(stderr);
}

int give_nprocs()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    // The call fails where the kernel's mask is larger than cpu_set_t; the count of processors
    // online then stands in.
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
        int k = CPU_COUNT(&mask);
        if (k > 0) return k;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}
