// Stand-in scope readers until the scope module is built: numbers and ranges
// for scopes, numbers and names for taxon references.
#include "shell/scopes.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>

// Turns typed item references into indices: a run of numbers and ranges becomes one flag per item
// plus a count, and a single taxon number or name becomes its index.
int read_scope(signed char* flags, int from, int to, const char* kind, char**)
{
    for (int i = from; i < to; ++i) flags[i] = 0;
    int count = 0;
    for (;;) {
        int c = peep();
        if (!isdigit(c)) return count;
        int a = gtnu(), b = a;
        if (gotc('.')) {
            b = gtnu();
            // A negative end leaves the range open, so it runs to the last item, to - 1.
            if (b < 0) b = to - 1;
        }
        // Bounds typed backwards are swapped, so 7.3 marks 3 to 7 and the check below needs one
        // test per end.
        if (b < a) {
            int x = a;
            a = b;
            b = x;
        }
        if (a < from || b >= to) errmsg("No", kind, intvert(b >= to ? b : a));
        for (int i = a; i <= b; ++i)
            if (!flags[i]) {
                flags[i] = 1;
                ++count;
            }
    }
}

int rdtax()
{
    ungtch();
    int c = peep();
    ++taxa_read_count;
    read_multitaxa = 0;
    if (isdigit(c)) {
        int n = gtnu();
        if (n >= nt) errmsg("Error: no taxon", intvert(n));
        return n;
    }
    char name[64];
    int len = 0;
    gtnb();
    ungtch();
    while (len < Namesize - 1 && len < 63) {
        c = gtch();
        if (!(isalnum(c) || c == '.' || c == ':' || c == '?' || c == '@' || c == '_')) {
            ungtch();
            break;
        }
        name[len++] = static_cast<char>(c);
    }
    name[len] = 0;
    // No name character came; the one read was put back.
    if (!len) return -1;
    for (int t = 0; t < nt; ++t)
        if (!namediff(name, taxname[t])) return t;
    errmsg("Unidentified taxon name:", name);
}
