// The bound of the scores of trees under the character settings: ccode,
// costs and smatrix refuse settings above it before they change anything,
// and the optimization and the search packing refuse to score under them
// (the last guard, for data read or cells edited under such settings).
#include "data/scorebound.h"
#include "shell/errors.h"
#include "shell/output.h"
#include <algorithm>
#include <vector>

namespace {

constexpr double CONT_SPREAD = 65.535;   // widest range of a stored continuous value

int states_counted() { return maxstate < 32 ? maxstate : 32; }

// Cost of changing state s into state x under codes r.
int change_cost(const charcode_rec& r, int s, int x)
{
    if (s == x) return 0;
    if (r.sankoff && r.costs) return r.costs[s][x];
    if (r.additive) return s < x ? x - s : s - x;
    return 1;
}

int largest_cost(const charcode_rec& r)
{
    int n = states_counted();
    if (r.sankoff && r.costs) {
        int m = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (a != b && r.costs[a][b] > m) m = r.costs[a][b];
        return m;
    }
    return r.additive ? n - 1 : 1;
}

bool counts(const charcode_rec& r) { return r.active && r.weight > 0 && r.type != LANDMARK_TYPE; }

// Bound of one character without looking at its cells: every taxon but one
// a largest change away.
double quick_bound(const charcode_rec& r)
{
    double changes = nt > 1 ? nt - 1 : 0;
    double per = r.cont ? CONT_SPREAD : largest_cost(r);
    return static_cast<double>(r.weight) * (changes * per + (r.cont ? 0 : r.extra));
}

// Length of the bush of continuous character c rooted at the median of the
// middles of its intervals, in units.
double cont_bush(int c, std::vector<double>& mids)
{
    mids.clear();
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_missing(cell)) continue;
        mids.push_back(((cell & 0xffff) + (cell >> 16)) / 2.0);
    }
    if (mids.empty()) return 0;
    auto mid = mids.begin() + static_cast<long>(mids.size() / 2);
    std::nth_element(mids.begin(), mid, mids.end());
    double v = *mid, sum = 0;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_missing(cell)) continue;
        double lo = cell & 0xffff, hi = cell >> 16;
        if (v < lo) sum += lo - v;
        else if (v > hi) sum += v - hi;
    }
    return sum / 1000;
}

// Length of the bush of discrete character c whose root takes the state
// that makes it shortest (among the fixed root states, when fixed).
double discrete_bush(int c, const charcode_rec& r, std::vector<uint32_t>& polys)
{
    int n = states_counted();
    double single[32] = {};
    polys.clear();
    uint32_t seen = 0;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = cellof(t, c);
        if (cell == MISSING || !cell) continue;
        seen |= cell;
        if (!(cell & (cell - 1))) single[__builtin_ctz(cell)] += 1;
        else polys.push_back(cell);
    }
    std::sort(polys.begin(), polys.end());
    // the root takes a state some taxon has: the passes may know no other
    uint32_t roots = seen;
    if (r.ancfixed && cellof(0, c) != MISSING && (roots & cellof(0, c))) roots &= cellof(0, c);
    double best = -1;
    for (int s = 0; s < n; ++s) {
        if (!(roots >> s & 1)) continue;
        double sum = 0;
        for (int x = 0; x < 32; ++x)
            if (single[x] > 0) sum += single[x] * (x < n ? change_cost(r, s, x) : largest_cost(r));
        for (size_t i = 0; i < polys.size();) {
            size_t j = i;
            while (j < polys.size() && polys[j] == polys[i]) ++j;
            int least = -1;
            for (int x = 0; x < n; ++x)
                if (polys[i] >> x & 1) {
                    int k = change_cost(r, s, x);
                    if (least < 0 || k < least) least = k;
                }
            if (least < 0) least = largest_cost(r);
            sum += static_cast<double>(j - i) * least;
            i = j;
        }
        if (best < 0 || sum < best) best = sum;
    }
    return best < 0 ? 0 : best;
}

}  // namespace

double bush_length(int c, const charcode_rec& r)
{
    static thread_local std::vector<double> mids;
    static thread_local std::vector<uint32_t> polys;
    return r.cont ? cont_bush(c, mids) : discrete_bush(c, r, polys) + r.extra;
}

double score_bound(const codes_of_fn& codes) { return score_bound_past(codes, MAX_WHOLE_SCORE); }

double score_bound_past(const codes_of_fn& codes, double limit)
{
    auto code = [&](int c) -> const charcode_rec& { return codes ? codes(c) : charcodes[c]; };
    double quick = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = code(c);
        if (counts(r)) quick += quick_bound(r);
    }
    if (quick <= limit) return quick;
    // only data near the limit pay for a look at every cell
    double sum = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = code(c);
        if (counts(r)) sum += static_cast<double>(r.weight) * bush_length(c, r);
    }
    return sum;
}

void check_score_bound(const codes_of_fn& codes, double limit)
{
    if (!nt || !nc) return;
    double bound = score_bound_past(codes, limit);
    if (bound <= limit) return;
    myerr("Weights and costs too large: a tree could score up to %.0f, above the largest score counted (%.0f); "
          "lower the weights or the costs",
          bound, limit);
}
