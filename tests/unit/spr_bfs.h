// The SPR distance of two small rooted binary trees by breadth-first search
// over every SPR move, for the tests of the SPR-distance code. Trees are
// parent vectors of 2n-1 entries (root n with taxon 0 and the ingroup below
// it, -1 at the root); a tree is known by its clusters of taxa 1.. (bit t for
// taxon t), so at most 31 taxa.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

using spr_clusters = std::set<uint32_t>;

// The clusters of taxa 1.. of a rooted binary tree, without the single taxa
// and the whole ingroup.
inline spr_clusters clusters_of(const std::vector<int>& parent, int n, int top)
{
    std::vector<uint32_t> below(parent.size(), 0);
    spr_clusters out;
    for (int t = 1; t < n; ++t)
        for (int x = parent[static_cast<size_t>(t)]; x != top; x = parent[static_cast<size_t>(x)])
            below[static_cast<size_t>(x)] |= 1u << t;
    for (uint32_t m : below)
        if (__builtin_popcount(m) > 1 && __builtin_popcount(m) < n - 1) out.insert(m);
    return out;
}

// Every tree one SPR move away: a subtree without taxon 0 moved, as it is
// rooted, onto another branch (not the branch of taxon 0); moves, when given,
// receives for each tree the node moved and the node it was put above.
inline std::vector<std::vector<int>> spr_neighbours(const std::vector<int>& parent, int n,
                                                    std::vector<std::pair<int, int>>* moves = nullptr)
{
    const int top = n;
    std::vector<std::vector<int>> out;
    int nodes = 2 * n - 1;
    for (int c = 1; c < nodes; ++c) {
        if (c == top) continue;
        int p = parent[static_cast<size_t>(c)];
        if (p == top) continue;
        int g = parent[static_cast<size_t>(p)];
        int s = -1;
        for (int v = 0; v < nodes; ++v)
            if (v != c && v != top && parent[static_cast<size_t>(v)] == p) s = v;
        std::vector<int> cut = parent;
        cut[static_cast<size_t>(s)] = g;
        std::vector<bool> inside(static_cast<size_t>(nodes), false);
        for (int v = 0; v < nodes; ++v)
            for (int x = v; x != top && x != -1; x = cut[static_cast<size_t>(x)])
                if (x == c) inside[static_cast<size_t>(v)] = true;
        for (int x = 1; x < nodes; ++x) {
            if (x == top || x == p || inside[static_cast<size_t>(x)] || x == s) continue;
            std::vector<int> t = cut;
            t[static_cast<size_t>(p)] = t[static_cast<size_t>(x)];
            t[static_cast<size_t>(x)] = p;
            out.push_back(t);
            if (moves) moves->emplace_back(c, x);
        }
    }
    return out;
}

// The least number of SPR moves from tree `from` to a tree with the clusters
// `to`: breadth-first from both ends at once, one layer of the smaller
// frontier at a time, until the two searches meet.
inline int spr_distance(const std::vector<int>& from, const std::vector<int>& to, int n)
{
    struct side {
        std::map<spr_clusters, int> seen;
        std::vector<std::vector<int>> frontier;
        int depth = 0;
    } a, b;
    spr_clusters ka = clusters_of(from, n, n), kb = clusters_of(to, n, n);
    if (ka == kb) return 0;
    a.seen[ka] = 0;
    b.seen[kb] = 0;
    a.frontier.push_back(from);
    b.frontier.push_back(to);
    while (!a.frontier.empty() && !b.frontier.empty()) {
        side& s = a.frontier.size() <= b.frontier.size() ? a : b;
        side& other = &s == &a ? b : a;
        std::vector<std::vector<int>> next;
        ++s.depth;
        int best = -1;
        for (const auto& t : s.frontier)
            for (auto& m : spr_neighbours(t, n)) {
                spr_clusters k = clusters_of(m, n, n);
                if (s.seen.count(k)) continue;
                s.seen[k] = s.depth;
                auto hit = other.seen.find(k);
                if (hit != other.seen.end() && (best < 0 || s.depth + hit->second < best)) best = s.depth + hit->second;
                next.push_back(m);
            }
        if (best >= 0) return best;
        s.frontier.swap(next);
    }
    return -1;
}
