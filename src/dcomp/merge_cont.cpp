// Merging a matched pair of continuous characters: the second data set's
// values are mapped onto the first's scale through the two taxa whose values
// lie farthest apart in the first data set; when they then agree for every
// taxon the pair merges without a question, when few taxa disagree the user
// chooses whose values win, and when many disagree nothing is combined.
#include "dcomp/dcomp.h"
#include "dcomp/merge.h"
#include "data/data.h"
#include "data/symbols.h"
#include "shell/errors.h"
#include "shell/output.h"
#include <cmath>
#include <string>
#include <vector>

namespace {

// A range in the units of the data file; lo -2 missing, -1 the other absent code.
struct cont_range {
    double lo, hi;
    bool absent = false;
};

constexpr uint32_t LARGEST_STORED = 0xfffd;   // above: the absent codes

cont_range to_range(int c, uint32_t cell)
{
    cont_range r{};
    if (cont_missing(cell) || cell == CONT_UNKNOWN) {
        r.lo = cell == CONT_UNKNOWN ? -1.0 : -2.0;
        r.hi = r.lo;
        r.absent = true;
        return r;
    }
    double lo = cell & 0xffff, hi = cell >> 16;
    if (cont_scale_back) {
        r.lo = give_cont_scale_back(c, lo);
        r.hi = give_cont_scale_back(c, hi);
    } else {
        r.lo = lo / 1000;
        r.hi = hi / 1000;
    }
    return r;
}

// The stored form of a value of character c, or -1 when it cannot be stored.
long long to_stored(int c, double v)
{
    double x;
    if (cont_scale_back) {
        const cont_scale_rec& s = cont_scale_back[c];
        if (s.logfactor > 0) x = v > 0 ? (std::log(v) - s.logshift) / s.logfactor : -1;
        else x = (v - s.shift) * s.factor * 1000;
    } else {
        x = v * 1000;
    }
    long long n = std::llround(x);
    return n < 0 || n > LARGEST_STORED ? -1 : n;
}

// The step between two stored values of a rescaled character, in file units
// (0 for one stored in thousandths): a value read from a data file, written
// to the combined file and read again is rounded to it twice, so values that
// close were equal in the files.
double resolution(int c)
{
    if (!cont_scale_back || cont_scale_back[c].logfactor > 0) return 0;
    const cont_scale_rec& s = cont_scale_back[c];
    return s.factor == 1 && s.shift == 0 ? 0 : 1 / (s.factor * 1000);
}

// The gap between the ranges of two taxa (0 when they overlap).
double gap(const cont_range& i, const cont_range& j)
{
    if (i.hi <= j.lo) return j.lo - i.hi;
    if (i.lo > j.hi) return i.lo - j.hi;
    return 0;
}

struct cont_pair {
    int c1, c2;
    std::vector<cont_range> a, b;         // per combined taxon: first data set, second
};

void mark_cont_diff(int c, unsigned char bits) { dcomp_tables.typeofdiff[static_cast<size_t>(c)] |= bits; }

// 2 identical after rescaling, 1 few taxa disagree, 0 too many; the second
// data set's ranges are rescaled in place (and both raised when a rescaled
// value falls below zero).
int is_the_same_contin(cont_pair& p, int r1, int r2)
{
    double da = gap(p.a[static_cast<size_t>(r1)], p.a[static_cast<size_t>(r2)]);
    double f = 1;
    if (da != 0) {
        double db = gap(p.b[static_cast<size_t>(r1)], p.b[static_cast<size_t>(r2)]);
        if (db == 0) return 0;
        f = da / db;
        if (std::fabs(da - db) > 1e-9 + 4 * (resolution(p.c1) + resolution(p.c2))) ++comp_scales;
        else f = 1;
    }
    double e = p.b[static_cast<size_t>(r1)].lo * f - p.a[static_cast<size_t>(r1)].lo;
    double g = 0;
    for (const cont_range& r : p.b)
        if (!r.absent) g = std::min(g, r.lo * f - e);
    for (cont_range& r : p.b)
        if (!r.absent) r.lo = r.lo * f - e - g, r.hi = r.hi * f - e - g;
    for (cont_range& r : p.a)
        if (!r.absent) r.lo -= g, r.hi -= g;
    double tolerance = 1e-5 + 2 * (resolution(p.c1) + resolution(p.c2) * f);
    int differ = 0, agree = 0;
    for (size_t t = 0; t < p.a.size(); ++t) {
        const cont_range &x = p.a[t], &y = p.b[t];
        if (x.absent || y.absent) continue;
        if (std::fabs(x.lo - y.lo) <= tolerance && std::fabs(x.hi - y.hi) <= tolerance) ++agree;
        else ++differ;
    }
    if (!differ) return 2;
    return agree >= 5 * differ ? 1 : 0;
}

// 1 the first data set's values, 0 the second's, 2 both.
int query_continuous_diffs(const cont_pair& p, int outcome)
{
    std::string q = pair_heading("Continuous", p.c1);
    char text[800];
    if (outcome == 1) {
        snprintf(text, sizeof text, "\nUse rescaled states of %s (y), %s (n), or both (b)?", nam1pt, nam2pt);
        q += text;
    } else {
        q += "\nHave differences which can't be fixed by scaling\nCannot meaningfully mix characters.\nContinue anyway "
             "(y), or interrupt (ESC)?";
    }
    int answer = read_answer(autoresponse_contin, "ynb", q.c_str());
    return answer == 'n' ? 0 : answer == 'b' ? 2 : 1;
}

void cont_put_b_into_a(const cont_pair& p, int source, int mode)
{
    {
        report_channels to_reports;
        if (mode == 0) myp("    Values of %s preserved when in conflict\n", source ? nam2pt : nam1pt);
        else if (mode == 1) myp("    Values of both files combined when in conflict\n");
    }
    int n = static_cast<int>(p.a.size());
    std::vector<uint32_t> cells(static_cast<size_t>(n));
    for (int t = 0; t < n; ++t) {
        const cont_range &a = p.a[static_cast<size_t>(t)], &b = p.b[static_cast<size_t>(t)];
        uint32_t old = cellof(t, p.c1);
        cells[static_cast<size_t>(t)] = old;
        if (!b.absent && a.absent) mark_cont_diff(p.c1, 0x10);
        if (!a.absent && b.absent) mark_cont_diff(p.c2, 0x10);
        if (!a.absent && !b.absent && cellof(t, p.c1) != cellof(t, p.c2)) {
            mark_cont_diff(p.c1, 0x01);
            mark_cont_diff(p.c2, 0x01);
        }
        if (a.absent && b.absent) continue;
        cont_range r;
        if (source == 0) {
            if (a.absent) continue;
            r = a;
        } else if (a.absent) {
            r = b;
        } else if (b.absent) {
            r = a;
        } else if (mode == 1) {
            r = a;
            r.lo = std::min(a.lo, b.lo);
            r.hi = std::max(a.hi, b.hi);
        } else {
            r = b;
        }
        long long lo = to_stored(p.c1, r.lo), hi = to_stored(p.c1, r.hi);
        if (lo < 0 || hi < 0) {
            // a value the stored form cannot hold: nothing of this pair is merged
            char warn[600];
            snprintf(warn, sizeof warn,
                     "Merged values of continuous character %s of %s are out of the range that can be stored;\nits "
                     "entries are left as they were",
                     cut45(charnames[p.c1]).c_str(), nam1pt);
            warnem(warn);
            return;
        }
        cells[static_cast<size_t>(t)] = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16;
    }
    for (int t = 0; t < n; ++t) setcell(t, p.c1, cells[static_cast<size_t>(t)]);
}

}  // namespace

void process_continuous_comparisons(int c1)
{
    cont_pair p{c1, dcomp_tables.chartochar[static_cast<size_t>(c1)], {}, {}};
    p.a.resize(static_cast<size_t>(nt));
    p.b.resize(static_cast<size_t>(nt));
    for (int t = 0; t < nt; ++t) {
        p.a[static_cast<size_t>(t)] = to_range(p.c1, cellof(t, p.c1));
        p.b[static_cast<size_t>(t)] = to_range(p.c2, cellof(t, p.c2));
    }
    int r1 = -1, r2 = -1;
    double best = -1;
    for (int i = 0; i < nt; ++i) {
        if (p.a[static_cast<size_t>(i)].absent || p.b[static_cast<size_t>(i)].absent) continue;
        for (int j = i + 1; j < nt; ++j) {
            if (p.a[static_cast<size_t>(j)].absent || p.b[static_cast<size_t>(j)].absent) continue;
            double d = gap(p.a[static_cast<size_t>(i)], p.a[static_cast<size_t>(j)]);
            if (d > best) best = d, r1 = i, r2 = j;
        }
    }
    if (r1 < 0) {
        cont_put_b_into_a(p, 0, 0);
        return;
    }
    int outcome = is_the_same_contin(p, r1, r2);
    if (outcome == 2) {
        cont_put_b_into_a(p, 0, -1);
        return;
    }
    int answer = query_continuous_diffs(p, outcome);
    if (outcome == 0) {
        report_channels to_reports;
        myp("    No meaningful combination of values is possible\n    (missing entries of %s will be retained as "
            "such)\n",
            nam1pt);
        return;
    }
    if (answer == 1) cont_put_b_into_a(p, 0, 0);
    else if (answer == 0) cont_put_b_into_a(p, 1, 0);
    else cont_put_b_into_a(p, 1, 1);
}
