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

void set_user_maxstate(charcode_rec* record)
{
    if (!user_maxstate || record->cstree) return;
    int m = static_cast<int>(record->contmax);
    if (m <= 0) return;
    if (m > maxstate) m = maxstate;
    record->nstates = record->allstates = static_cast<int16_t>(m);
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
    uint32_t kept_present = r.present;
    int hi = fhibix(r.present);
    state_tree tree;
    tree.cost = r.costs;
    tree.top = hi;
    tree.observed = hi >= 31 ? 0xffffffffu : (2u << hi) - 1;
    // A state seen only in polymorphic cells need not be in the tree: the
    // tree must join the single states, and may pass through any other.
    tree.present = single;
    int user_top = static_cast<int>(r.contmax);
    if (user_maxstate && user_top > hi) {
        if (user_top > maxstate - 1) user_top = maxstate - 1;
        tree.top = user_top;
        tree.observed = single;
        for (int s = hi + 1; s <= user_top; ++s) {
            r.present |= 1u << s;
            tree.present |= 1u << s;
        }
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
    r.present = kept_present;
    return best;
}
