// Internal expressions over numbers, statistics, strings and the variable
// store: "power", "log", "numclads", "getrandom", "randomlist", "stddev",
// "maxval", "sortlist", "eqstring", "varsize" and their relatives. The
// computations are script/numbers.h's and script/correl.h's.
#include "optim/sorttrees.h"
#include "script/correl.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/numbers.h"
#include "script/runctl.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include "data/scopes.h"
#include <cctype>
#include <cmath>
#include <cstring>

// Each handler reads its own arguments from the command input, computes a value and returns it as
// a double. number_expressions ties the handlers to their names through one table, and where names
// share a handler, the name passed in selects the variant. Handlers that build a list call
// isit_array first, then store the items through put_list and leave the length in listsize. String
// arguments pass through the two macstr slots, so a string expression overwrites what an earlier
// one left there.
constexpr int MACSTR_SIZE = 1024;

#define NUMBERS_FILE_STATE(X, A) \
    A(state, char, macstr, [2][MACSTR_SIZE], {})             /* the two string arguments of a string expression */

VUK_FILE_STATE(NUMBERS_FILE_STATE)

// --- arguments ------------------------------------------------------------------------------------

// A variable given as an argument: its cell, which must lie in the store.
static int cell_arg()
{
    int v = var_arg();
    if (v < 0) errmsg("No variable number");
    return v;
}

static void check_values(int v, int n)
{
    if (static_cast<long>(v) + n >= Maxvars) errmsg("Variable", intvert(v), "can have only", intvert(Maxvars - v), "values");
    // A negative n passes the size test above, so it needs its own refusal; 0 is allowed and means
    // an empty run.
    if (n < 0) numerror();
}

// One string argument: the characters up to a blank.
static void macgestr(int slot)
{
    char* s = macstr[slot];
    int n = 0, c = gtnb();
    // Only whitespace or the end of input ends the string. A "]" written straight after it becomes
    // part of it, so a blank must stand before the closing bracket.
    while (c > 0 && !isspace(c)) {
        if (n >= MACSTR_SIZE - 1) errmsg("String too long");
        s[n++] = static_cast<char>(c);
        c = gtch();
    }
    s[n] = 0;
}

static void two_strings()
{
    openbra();
    macgestr(0);
    macgestr(1);
    matchbra();
}

// --- arithmetic -------------------------------------------------------------------------------------

static double power_x(const char*)
{
    openbra();
    // Declarators are evaluated in order, so x is read before y. Two macnu calls placed directly
    // in the call of power_of would have no fixed order.
    double x = macnu(), y = macnu();
    double v = power_of(x, y);
    matchbra();
    return v;
}

static double log_x(const char* name)
{
    openbra();
    double n = macnu();
    matchbra();
    // name[3] is the terminating zero of "log" and the "t" of "logten".
    return name[3] ? base10_log(n) : natural_log(n);
}

static double numbits_x(const char*)
{
    openbra();
    int n = imacnu();
    matchbra();
    return fmems(static_cast<uint32_t>(n));
}

static double combin_x(const char*)
{
    openbra();
    int x = imacnu(), y = imacnu();
    double v = combin_of(x, y);
    matchbra();
    return v;
}

static double numclads_x(const char*)
{
    openbra();
    int n = imacnu();
    if (n > 150) errmsg("Cannot calculate number of cladograms for more than 150 taxa!");
    matchbra();
    return numclads(n);
}

// --- random numbers ---------------------------------------------------------------------------------

static double getrandom_x(const char*)
{
    openbra();
    int from = imacnu();
    if (from < 0) numerror();
    int to = imacnu();
    if (to < 0) numerror();
    matchbra();
    chigra(&from, &to);
    // Both ends count: 3 to 7 gives 7 + 1 - 3 = 5 values. The width is taken in 64 bits because 0
    // to 2147483647 has one value more than int can hold. It is unsigned, so from must not be
    // above to at this point.
    return static_cast<double>(from + macrandinterval(static_cast<uint64_t>(to) + 1 - static_cast<uint64_t>(from), macrand));
}

static double randomlist_x(const char*)
{
    openbra();
    int x = imacnu(), first = -1;
    if (!next_is(']')) first = static_cast<int>(macnu());
    matchbra();
    if (x < 0) numerror();
    // With x 5 the first item may be 0 to 4, or -1 for no request. With x 0 the upper test is
    // skipped and the next line drops the request.
    if (first < -1 || (first >= x && x > 0)) myerr("First item of the list must be 0-%i", x - 1);
    if (!x) first = -1;
    low_mark mark;
    short* list = lo_alloc<short>(static_cast<uint32_t>(x) + 1);
    {
        // the permutation follows the scripting seed, not the program's
        keep_setting<int> own_seed(ranseed, macrand());
        randomlist(x, list, first, nullptr);
    }
    isit_array(x, "Randomlist");
    listsize = x;
    for (int i = 0; i < x; ++i) put_list(i, list[i]);
    return list_result();
}

// --- statistics -------------------------------------------------------------------------------------

static double stddev_x(const char*)
{
    openbra();
    int v = cell_arg(), n;
    // Without a count the whole one-dimensional variable is taken. With a count the dimensions are
    // not looked at, and check_values bounds the run.
    if (next_is(']')) {
        if (var_ndims(v) != 1) errmsg("Expression \"stddev\" takes 1-dim variaable as agument");
        n = var_sizes(v)[0];
    } else {
        n = imacnu();
    }
    check_values(v, n);
    matchbra();
    low_mark mark;
    double* values = lo_alloc<double>(static_cast<uint32_t>(n) + 1);
    // The values go in backwards: with n 3, cell v lands in values[2]. A floating-point sum can
    // depend on the order of its terms, so turning this round could change the last digits.
    for (int i = 0; i < n; ++i) values[n - 1 - i] = getvar(v + i);
    return do_stddev(values, n);
}

// The running value of "maxval", "minval" or "meanval" over a variable and its sub-arrays.
struct minmaxmean_rec {
    int var;
    int kind;                             // 'a' maximum, 'i' minimum, 'e' mean
    double value = 0;
    int count = 0;
};

static int size_at(int var, int depth)
{
    return depth < var_ndims(var) ? var_sizes(var)[depth] : 0;
}

// Walks one dimension. On the last one the cells are folded into m; above it each cell leads
// through var_chain to a sub-array, which is taken whole. So shift and count narrow only the
// outermost dimension: in a 4 by 3 variable, shift 1 and count 2 take rows 1 and 2, which is 6
// values.
static void minmaxmean_level(minmaxmean_rec& m, int cell, int depth, int shift, int count)
{
    int size = size_at(m.var, depth);
    // The loop tests count only after its first item, so a count of 0 has to leave here.
    if (!count || shift >= size) return;
    for (int i = 0;;) {
        int c = cell + shift + i;
        if (!var_in_store(c)) errmsg("No variable", intvert(c), "(only", intvert(Maxvars), "variables in use)");
        if (depth + 1 < var_ndims(m.var)) {
            minmaxmean_level(m, var_chain(c), depth + 1, 0, -1);
        } else {
            double v = getvar(c);
            if (m.kind == 'a') {
                if (v > m.value) m.value = v;
            } else if (m.kind == 'i') {
                if (v < m.value) m.value = v;
            } else {
                m.value += v;
            }
            ++m.count;
        }
        ++i;
        // As unsigned, a count of -1 is the largest value, so only size ends the loop: size 5 and
        // shift 3 take items 3 and 4.
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(count) || shift + i >= size) break;
    }
}

static double do_minmaxmean(const char* name, int var, int kind, int shift, int count)
{
    minmaxmean_rec m{var, kind};
    // A start of 0 would give 0 as the maximum of -5 and -3. From -1e201 the first cell replaces
    // the start and the result is -3.
    m.value = kind == 'a' ? -1e201 : kind == 'i' ? 1e201 : 0;
    minmaxmean_level(m, var, 0, shift, count);
    // no value taken has no maximum, minimum or mean
    if (!m.count) myerr("Expression \"%s\" found no values to take", name);
    // The sum is divided by the number of cells taken over all sub-arrays, so this is not a mean
    // of row means.
    if (kind == 'e') m.value /= m.count;
    return m.value;
}

static const char* name_part(int v)
{
    // The buffer is static and the next call overwrites it, so one message can hold only one name.
    static char text[VARNAME_MAX + 8];
    text[0] = 0;
    if (usvarname[v]) snprintf(text, sizeof text, "(%s) ", usvarname[v]);
    return text;
}

static int read_count_arg()
{
    gotc('/');
    return imacnu();
}

// Accepts [v], [v/count], [v+shift] and [v+shift/count]; the second letter of the name gives the
// kind.
static double minmaxmean_x(const char* name)
{
    if (!macprotmod) errmsg("Option is valid only with protection mode 1 or 2");
    openbra();
    int v = cell_arg(), shift = 0, count = -1;
    if (!var_ndims(v)) myerr("Expression \"%s\" takes an array as argument", name);
    int size = size_at(v, 0);
    if (gotc('+')) {
        shift = imacnu();
        if (shift < 0 || shift >= size)
            myerr("Cannot shift %i values of variable %i %s(only 1-%i are possible)", shift, v, name_part(v), size - 1);
        if (!next_is(']')) count = read_count_arg();
        if (count > size - shift)
            myerr("Variable %i %sshifted %i places has only %i entries left", v, name_part(v), shift, size - shift);
    } else if (!next_is(']')) {
        count = read_count_arg();
        if (count > size) myerr("Variable %i %shas only %i entries", v, name_part(v), size);
    }
    // -1 is let through because it means "up to the end", the value count keeps when none is
    // given.
    if (count == 0 || count < -1) myerr("Expression \"%s\" needs a count of 1 or more", name);
    matchbra();
    return do_minmaxmean(name, v, name[1], shift, count);
}

static double sortlist_x(const char*)
{
    openbra();
    int v = cell_arg(), n = imacnu();
    check_values(v, n);
    matchbra();
    isit_array(n, "Sorted list");
    low_mark mark;
    double* values = lo_alloc<double>(static_cast<uint32_t>(n) + 1);
    int* order = lo_alloc<int>(static_cast<uint32_t>(n) + 1);
    for (int i = 0; i < n; ++i) values[i] = getvar(v + i);
    mysorter(values, order, n);
    listsize = n;
    // The list receives the entries of order, not the values themselves.
    for (int i = 0; i < n; ++i) put_list(i, order[i]);
    return n ? order[0] : -1;
}

static double spearman_x(const char*) { return spearman_correlation(); }

static double regression_x(const char* name)
{
    switch (name[3]) {
    case 'a': return last_correl_a();
    case 'b': return last_correl_b();
    default: return last_correl_r();
    }
}

// --- strings ----------------------------------------------------------------------------------------

static double lenstring_x(const char*)
{
    openbra();
    macgestr(0);
    matchbra();
    return static_cast<double>(strlen(macstr[0]));
}

static double eqstring_x(const char*)
{
    two_strings();
    return !namecomp(macstr[0], macstr[1]);
}

static double stringsim_x(const char*)
{
    two_strings();
    const char* x = macstr[0];
    const char* y = macstr[1];
    // The work memory is sized for these two strings, so it is allocated only after both are read,
    // and freed before the return.
    alloc_needwunsch_mem(static_cast<int>(strlen(x)), static_cast<int>(strlen(y)));
    double v = needwunsch_cmp(x, y, x + strlen(x), y + strlen(y), 0);
    free_needwunsch_mem();
    return v;
}

static double isinstring_x(const char*)
{
    two_strings();
    return find_isinstring(macstr[0], macstr[1]);
}

static double stringend_x(const char*)
{
    openbra();
    int v = cell_arg();
    matchbra();
    // The store is viewed as raw bytes, in cells of 4 bytes with floats off and 8 otherwise, the
    // layout in which "hiftext" stores its text.
    const unsigned char* store =
        nofloats ? reinterpret_cast<const unsigned char*>(iusvar) : reinterpret_cast<const unsigned char*>(usvar);
    return string_end_cell(store, nofloats ? 4 : 8, v, Maxvars);
}

// --- the variable store -----------------------------------------------------------------------------

static double varsize_x(const char*)
{
    if (!macprotmod) errmsg("Variable \"varsize\" valid only in macro protection mode");
    int v = cell_arg();
    return var_ndims(v) ? var_sizes(v)[0] : 0;
}

static double listsize_x(const char*) { return listsize; }
static double allvars_x(const char*) { return highest_varname; }
static double maxvars_x(const char*) { return Maxvars - 1; }
static double freevars_x(const char*) { return num_free_vars(); }
static double protmode_x(const char*) { return macprotmod; }

void number_expressions()
{
    // The array is passed without a length, so the null row must stay last. The handlers of "log",
    // "maxval", "regalfa" and their relatives test letters at fixed positions, so a new or changed
    // name must keep to those positions.
    static const expression_rec rows[] = {
        {"power", power_x},         {"log", log_x},           {"logten", log_x},
        {"numbits", numbits_x},     {"combin", combin_x},     {"numclads", numclads_x},
        {"getrandom", getrandom_x}, {"randomlist", randomlist_x}, {"stddev", stddev_x},
        {"maxval", minmaxmean_x},   {"minval", minmaxmean_x}, {"meanval", minmaxmean_x},
        {"sortlist", sortlist_x},   {"spearman", spearman_x}, {"regalfa", regression_x},
        {"regbeta", regression_x},  {"regr", regression_x},   {"lenstring", lenstring_x},
        {"eqstring", eqstring_x},   {"stringsim", stringsim_x}, {"isinstring", isinstring_x},
        {"stringend", stringend_x}, {"varsize", varsize_x},   {"listsize", listsize_x},
        {"allvars", allvars_x},     {"maxvars", maxvars_x},   {"freevars", freevars_x},
        {"protmode", protmode_x},   {nullptr, nullptr}};
    add_expressions(rows);
}

#undef NUMBERS_FILE_STATE
