// Unrooted binary trees as lists of neighbours, and every tree one TBR (or
// SPR) move away, written plainly: the oracle the swap tests compare the
// swappers with.
#pragma once
#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

// The neighbours of every node (unused nodes have none).
using tree_graph = std::vector<std::vector<int>>;

inline void graph_link(tree_graph& g, int a, int b)
{
    g[static_cast<size_t>(a)].push_back(b);
    g[static_cast<size_t>(b)].push_back(a);
}

inline void graph_unlink(tree_graph& g, int a, int b)
{
    auto drop = [&](int x, int y) {
        auto& v = g[static_cast<size_t>(x)];
        v.erase(std::find(v.begin(), v.end(), y));
    };
    drop(a, b);
    drop(b, a);
}

// The edges of the part of g that holds x, each once.
inline std::vector<std::pair<int, int>> graph_edges_from(const tree_graph& g, int x)
{
    std::vector<std::pair<int, int>> edges;
    std::vector<int> stack = {x};
    std::set<int> seen = {x};
    while (!stack.empty()) {
        int v = stack.back();
        stack.pop_back();
        for (int w : g[static_cast<size_t>(v)])
            if (seen.insert(w).second) {
                edges.push_back({v, w});
                stack.push_back(w);
            }
    }
    return edges;
}

// Every tree one TBR move from g (g itself and repeats included): cut a
// branch; a terminal end (below taxa) joins as it is, an internal end is
// taken out of its part and put on any branch of it; the two ends are joined
// again. With spr, the part away from taxon 0 keeps the place where it was
// cut as its root.
inline void for_each_tbr_join(const tree_graph& g, int taxa, bool spr, const std::function<void(const tree_graph&)>& f)
{
    using edge = std::pair<int, int>;
    for (int u = 0; u < static_cast<int>(g.size()); ++u)
        for (int v : std::vector<int>(g[static_cast<size_t>(u)])) {
            if (u > v) continue;
            tree_graph h = g;
            graph_unlink(h, u, v);
            bool u_holds_0 = u == 0;
            for (auto& e : graph_edges_from(h, 0))
                if (e.second == u) u_holds_0 = true;
            auto places = [&](int x, bool clipped) {
                if (x < taxa) return std::vector<edge>{{-1, -1}};
                int p = h[static_cast<size_t>(x)][0], q = h[static_cast<size_t>(x)][1];
                graph_unlink(h, x, p);
                graph_unlink(h, x, q);
                graph_link(h, p, q);
                if (spr && clipped) return std::vector<edge>{{p, q}};
                return graph_edges_from(h, p);
            };
            std::vector<edge> at_u = places(u, !u_holds_0), at_v = places(v, u_holds_0);
            for (edge a : at_u)
                for (edge b : at_v) {
                    tree_graph k = h;
                    for (auto [x, e] : {std::make_pair(u, a), std::make_pair(v, b)})
                        if (x >= taxa) {
                            graph_unlink(k, e.first, e.second);
                            graph_link(k, e.first, x);
                            graph_link(k, x, e.second);
                        }
                    graph_link(k, u, v);
                    f(k);
                }
        }
}
