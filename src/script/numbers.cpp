// Arithmetic, statistics and string functions of the scripting expressions.
// They check their own arguments and report through errmsg; reading the
// arguments from a script is the expression handlers' part.
#include "script/numbers.h"
#include "shell/errors.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstdio>
#include <cstring>

// Computes values for script expressions from plain arguments, keeping no state between calls.
// Arguments outside a function's domain either end in errmsg or yield a defined result, such as 0
// for a string not found. The two logarithms share one checked routine, and the random interval
// takes its generator from the caller.
double power_of(double x, double y)
{
    if ((x == 0 && y <= 0) || (x < 0 && y != std::trunc(y))) errmsg("Can't calculate power");
    return std::pow(x, y);
}

static double checked_log(double n, const char* what, double (*fn)(double))
{
    // Written as a negation so that NaN is refused along with zero and negatives.
    if (!(n > 0)) {
        char text[64];
        snprintf(text, sizeof text, "%g", n);
        errmsg(what, text);
    }
    return fn(n);
}

double natural_log(double n)
{
    return checked_log(n, "Cannot do natural logarithm of", [](double v) { return std::log(v); });
}

double base10_log(double n)
{
    return checked_log(n, "Cannot do logarithm of", [](double v) { return std::log10(v); });
}

double numclads(int n)
{
    // 1 below four taxa, however far below
    double count = 1;
    // Six taxa give 3 * 5 * 7 = 105. The bound is computed in long long so that 2n cannot overflow
    // an int.
    for (long long k = 3; k <= 2LL * n - 5; k += 2) count *= static_cast<double>(k);
    return count;
}

double combin_of(int x, int y)
{
    if (y < x) myerr("Combinatorial: %i taken from %i ?", x, y);
    // no items can be taken in exactly one way, fewer than none in no way
    if (x <= 0) return x ? 0 : 1;
    return combinatorial(x, y);
}

// The values 2, 4, 6 have mean 4 and squares summing to 8, so the result is sqrt(8 / 2) = 2. A
// single finite value gives 0 / 0, a NaN.
double do_stddev(const double* values, int n)
{
    double sum = 0, mean = 0;
    for (int i = 0; i < n; ++i) mean += values[i];
    if (n > 0) mean /= n;
    for (int i = 0; i < n; ++i) sum += (values[i] - mean) * (values[i] - mean);
    return std::sqrt(sum / (static_cast<double>(n) - 1));
}

int find_isinstring(const char* a, const char* b)
{
    size_t la = strlen(a), lb = strlen(b);
    // Finding "bc" in "abcd" returns 1 + 2 = 3. An empty b is never found, as its first byte
    // matches no character of a.
    for (size_t i = 0; i + lb <= la && a[i]; ++i)
        if (a[i] == b[0] && !strncmp(a + i, b, lb)) return static_cast<int>(i + lb);
    return 0;
}

int64_t macrandinterval(uint64_t n, int (*draw)())
{
    auto next = [draw]() { return static_cast<uint64_t>(draw()); };
    if (n <= 32766) return static_cast<int64_t>(n ? next() % n : next());
    // Larger ranges are split into k blocks of b values, with one draw for the block and one for
    // the place in it. For n = 100000, k is 7, b is 14285 and rem is 5; the last block is widened
    // to 14290 places, so the highest result is 6 * 14285 + 14289 = 99999.
    uint64_t k = (n + 16382) / 16383;
    uint64_t b = n / k;
    k = n / b;
    uint64_t rem = n % k, extra = 0;
    if (rem && rem < b / 2) extra = rem + b;
    else if (rem) ++k;
    uint64_t q = next() % k;
    uint64_t r;
    if (!rem || q != k - 1) r = next() % b;
    else r = next() % (extra ? extra : rem);
    return static_cast<int64_t>(q * b + r);
}

int string_end_cell(const unsigned char* store, int width, int first, int cells)
{
    if (first < 0 || first >= cells) return first;
    size_t end = static_cast<size_t>(cells) * static_cast<size_t>(width);
    // The scan goes by bytes and converts back to a cell: with 8-byte cells, 10 characters from
    // cell 2 put the zero at byte 26, in cell 3.
    for (size_t at = static_cast<size_t>(first) * static_cast<size_t>(width); at < end; ++at)
        if (!store[at]) return static_cast<int>(at / static_cast<size_t>(width));
    return cells;
}
