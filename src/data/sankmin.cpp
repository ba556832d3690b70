// Minimum steps of a step-matrix character: the cost of the cheapest tree
// that joins its observed states (a Steiner tree over the cost matrix), built
// by cheapest insertion from every root state and improved by clipping,
// regrafting and reversing edges. The user maximum state widens the states
// the tree may use.
#include "data/costs.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include <climits>
#include <cstdio>
#include <vector>

// The user maximum M widens the states a step-matrix character may take in
// the optimization to M. It never narrows them below the states seen, which
// would leave observed states out of the optimization.
void set_user_maxstate(charcode_rec* record)
{
    if (!user_maxstate || record->cstree) return;
    int m = static_cast<int>(record->contmax);
    if (m <= 0) return;
    if (m > maxstate) m = maxstate;
    if (m > record->nstates) record->nstates = static_cast<int16_t>(m);
    if (m > record->allstates) record->allstates = static_cast<int16_t>(m);
}

namespace {

// A tree over states 0..top: the parent of every placed state (-1 at the root).
struct state_tree {
    int16_t* const* cost;
    int top;                              // highest candidate state
    uint32_t observed;                    // states that may hang from any placed state
    uint32_t present;                     // states the clipping keeps
    int parent[32];
    bool placed[32];
    int base;                             // the root state

    int cost_of(int from, int to) const { return cost[from][to]; }

    int total() const
    {
        int sum = 0;
        for (int s = 0; s <= top; ++s)
            if (placed[s] && parent[s] >= 0) sum += cost_of(parent[s], s);
        return sum;
    }

    bool below(int x, int u) const
    {
        for (int v = parent[x]; v >= 0; v = parent[v])
            if (v == u) return true;
        return false;
    }

    // Cheapest insertion of every state, starting from the root alone.
    void build(int r)
    {
        base = r;
        for (int s = 0; s <= top; ++s) {
            placed[s] = false;
            parent[s] = -1;
        }
        placed[r] = true;
        for (;;) {
            int best = INT_MAX, bu = -1, bv = -1;
            bool insert = false;
            for (int u = 0; u <= top; ++u) {
                if (placed[u]) continue;
                bool hangs = observed >> u & 1;
                for (int v = 0; v <= top; ++v) {
                    if (!placed[v]) continue;
                    int p = parent[v];
                    if (p >= 0) {
                        int ins = cost_of(p, u) + cost_of(u, v) - cost_of(p, v);
                        if (ins < best) {
                            best = ins;
                            bu = u;
                            bv = v;
                            insert = true;
                        }
                        if (hangs && cost_of(p, u) < best) {
                            best = cost_of(p, u);
                            bu = u;
                            bv = p;
                            insert = false;
                        }
                    }
                    if (hangs && cost_of(v, u) < best) {
                        best = cost_of(v, u);
                        bu = u;
                        bv = v;
                        insert = false;
                    }
                }
            }
            if (bu < 0) return;
            placed[bu] = true;
            if (insert) {
                parent[bu] = parent[bv];
                parent[bv] = bu;
            } else {
                parent[bu] = bv;
            }
        }
    }

    // Removes placed states absent from the data while that does not make the tree longer.
    bool clip()
    {
        int start = total(), now = start;
        for (;;) {
            int best = INT_MAX, bu = -1;
            for (int u = 0; u <= top; ++u) {
                if (!placed[u] || u == base || (present >> u & 1)) continue;
                int p = parent[u];
                int t = now - cost_of(p, u);
                for (int w = 0; w <= top; ++w)
                    if (placed[w] && parent[w] == u) t += cost_of(p, w) - cost_of(u, w);
                if (t < best) {
                    best = t;
                    bu = u;
                }
            }
            if (bu < 0 || best > now) break;
            int p = parent[bu];
            for (int w = 0; w <= top; ++w)
                if (placed[w] && parent[w] == bu) parent[w] = p;
            placed[bu] = false;
            parent[bu] = -1;
            now = best;
        }
        return now < start;
    }

    // Improves the tree until a round changes nothing; returns its cost.
    int rearrange()
    {
        for (;;) {
            bool changed = clip();
            for (int u = 0; u <= top; ++u) {
                if (!placed[u] || parent[u] < 0) continue;
                int p = parent[u];
                int g = parent[p];
                if (g >= 0 && cost_of(g, u) < cost_of(p, u)) {
                    parent[u] = p = g;
                    changed = true;
                }
                for (int w = 0; w <= top; ++w) {
                    if (!placed[w] || parent[w] != u) continue;
                    if (cost_of(p, w) + cost_of(w, u) < cost_of(p, u) + cost_of(u, w)) {
                        parent[w] = p;
                        parent[u] = w;
                        p = w;
                        changed = true;
                    }
                }
                int to = -1;
                for (int x = 0; x <= top; ++x)
                    if (placed[x] && x != u && x != p && !below(x, u) && cost_of(x, u) < cost_of(p, u)) to = x;
                if (to >= 0) {
                    parent[u] = to;
                    changed = true;
                }
            }
            if (!changed) return total();
        }
    }
};

} // namespace

int minsank(uint32_t single, uint32_t poly, charcode_rec* record)
{
    charcode_rec& r = *record;
    int c = static_cast<int>(record - charcodes);
    if (r.usermin) {
        if (r.usermin < r.maxsteps) return r.usermin;
        char text[200];
        snprintf(text, sizeof text,
                 "Maximum possible steps for char. %i is %i; a user minimum of %i (or more) makes it \"uninformative\"", c,
                 r.maxsteps, r.usermin);
        warnem(text);
        return r.maxsteps;
    }
    if (!r.present || !r.costs) return 0;
    int hi = fhibix(r.present);
    state_tree tree;
    tree.cost = r.costs;
    tree.top = hi;
    tree.observed = hi >= 31 ? 0xffffffffu : (2u << hi) - 1;
    // A state seen only in polymorphic cells need not be in the tree: the
    // tree must join the single states, and may pass through any other. The
    // states up to a user maximum may join them too, but only the states
    // seen must stay: an unused state that costs steps is clipped away.
    tree.present = single;
    // the tree may pass through the states the optimization may take
    int user_top = r.nstates - 1;
    if (user_maxstate && !r.cstree && r.contmax > 0 && user_top > hi) {
        if (user_top > maxstate - 1) user_top = maxstate - 1;
        tree.top = user_top;
        tree.observed = single;
    }
    // every tree joining two single states has an edge: none costs less than the cheapest
    int lower = NO_COST;
    if (fmems(single) >= 2)
        for (int a = 0; a <= tree.top; ++a)
            for (int b = 0; b <= tree.top; ++b)
                if (a != b && r.costs[a][b] < lower) lower = r.costs[a][b];
    uint32_t roots = 0xffffffffu;
    if (r.asym && r.ancfixed) roots = cellof(0, c);
    int best = NO_COST;
    for (int first = 0; first <= tree.top; ++first) {
        if (!(roots >> first & 1)) continue;
        tree.build(first);
        int length = tree.rearrange();
        if (length < best) best = length;
        if (lower < NO_COST && best <= lower) {
            best = lower;
            break;
        }
        if (!r.asym && (single >> first & 1) && !(poly >> first & 1)) break;
    }
    // no character has more steps on its best tree than on the bush
    if (best > r.maxsteps) best = r.maxsteps;
    return best;
}

// The fewest steps any tree can give character c, found exactly as a group
// Steiner arborescence over the shortest-path costs between its states: every
// distinct cell of the counted taxa is a group the tree must reach (a state of
// a polymorphic cell reaches it at no cost), and the root may take any state
// (only those of taxon 0's cell when the ancestral state is fixed). A tree of
// taxa has fewer inner nodes than the arborescence may want, so this is a
// lower bound on the best tree, exact when the taxa are enough. Dynamic
// programming over sets of groups: dp[S][v] is the cheapest arborescence from
// state v reaching every group of S. Returns -1 with more than
// `steiner_max_groups` groups (the work grows as 3 to that power).
int sankoff_steiner_bound(int c)
{
    const charcode_rec& r = charcodes[c];
    if (!r.costs) return -1;
    int n = r.nstates < 32 ? r.nstates : 32;
    if (n < 1) return 0;
    uint32_t mask = n >= 32 ? 0xffffffffu : (1u << n) - 1;
    uint32_t groups[steiner_max_groups];
    int k = 0;
    for (int t = 0; t < nt; ++t) {
        if (!counted_taxon(t)) continue;
        uint32_t cell = cellof(t, c);
        if (cell == MISSING) continue;
        cell &= mask;
        if (!cell) continue;
        bool covered = false;
        for (int g = 0; g < k && !covered; ++g) covered = (groups[g] & cell) == groups[g];
        if (covered) continue;    // a tree reaching a subset reaches this cell too
        int kept = 0;
        for (int g = 0; g < k; ++g)
            if ((groups[g] & cell) != cell) groups[kept++] = groups[g];
        k = kept;
        if (k == steiner_max_groups) return -1;
        groups[k++] = cell;
    }
    if (k <= 1) return 0;
    long d[32][32];
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) d[a][b] = a == b ? 0 : r.costs[a][b];
    for (int m = 0; m < n; ++m)
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (d[a][m] + d[m][b] < d[a][b]) d[a][b] = d[a][m] + d[m][b];
    size_t sets = size_t{1} << k;
    std::vector<long> dp(sets * static_cast<size_t>(n), LONG_MAX / 4);
    auto at = [&](size_t set, int v) -> long& { return dp[set * static_cast<size_t>(n) + static_cast<size_t>(v)]; };
    for (int g = 0; g < k; ++g)
        for (int v = 0; v < n; ++v)
            for (int s = 0; s < n; ++s)
                if ((groups[g] >> s & 1) && d[v][s] < at(size_t{1} << g, v)) at(size_t{1} << g, v) = d[v][s];
    long merged[32];
    for (size_t set = 1; set < sets; ++set) {
        if (!(set & (set - 1))) continue;
        size_t low = set & (~set + 1);
        for (int u = 0; u < n; ++u) merged[u] = LONG_MAX / 4;
        // every split of the set at a branching state u, the lowest group on one side
        for (size_t part = (set - 1) & set; part; part = (part - 1) & set) {
            if (!(part & low)) continue;
            for (int u = 0; u < n; ++u) {
                long sum = at(part, u) + at(set ^ part, u);
                if (sum < merged[u]) merged[u] = sum;
            }
        }
        for (int v = 0; v < n; ++v) {
            long best = LONG_MAX / 4;
            for (int u = 0; u < n; ++u)
                if (d[v][u] + merged[u] < best) best = d[v][u] + merged[u];
            at(set, v) = best;
        }
    }
    uint32_t roots = r.ancfixed ? cellof(0, c) : 0xffffffffu;
    long best = LONG_MAX / 4;
    for (int v = 0; v < n; ++v)
        if ((roots >> v & 1) && at(sets - 1, v) < best) best = at(sets - 1, v);
    if (best >= LONG_MAX / 4) return -1;
    return best > INT_MAX ? INT_MAX : static_cast<int>(best);
}
