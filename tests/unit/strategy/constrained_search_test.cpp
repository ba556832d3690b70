// Searches under constraints of every kind on small random matrices:
// positive and negative groups (with floating taxa), the tree constraint,
// skeleton trees and negative skeleton trees. Any binary tree is scored here
// (Fitch length, implied weighting, implied weighting with weighting sets,
// additive characters by their two-state variables) and tested here against
// the constraints: a positive group holds when some branch has all its
// members on one side and none of the taxa outside it (floating taxa go
// either way), a negative group when no branch does, a group of the tree
// constraint when it is a clade. Every tree a search keeps must obey and
// have the score reported, no tree that obeys and is one TBR move from a
// kept tree may be better, "bbreak" must keep every tree of its score that
// obeys and is one TBR move from a kept tree (once collapsed, when
// collapsing), and "ienum" exactly the best trees that obey of all trees.
#include "strategy/strategy_support.h"
#include "tbr_graph.h"
#include "data/data.h"
#include "search/strategy/mult.h"
#include "search/swap/swappers.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace constrained {
namespace {

using split_key = std::vector<uint32_t>;  // the splits of a tree, each as the side without taxon 0, sorted

// A positive or negative group: its members and the taxa outside it; the
// other taxa float.
struct group {
    uint32_t in = 0, out = 0;
};

struct constraint_set {
    std::vector<group> positive, negative;
    std::vector<uint32_t> clades;  // groups of the tree constraint
    std::string force;             // the command that defines them
};

enum criterion { equal_weights, implied, extended };

struct problem {
    matrix_t m;
    std::vector<bool> additive;  // per character (not with weighting sets)
    criterion how = equal_weights;
    double K = 3;

    // The columns character c is scored by: its own, or for an additive
    // character its two-state variables (above each threshold or not,
    // missing entries both).
    std::vector<std::vector<uint32_t>> variables(int c) const
    {
        std::vector<uint32_t> cells;
        uint32_t all = 0;
        for (int t = 0; t < m.taxa; ++t) {
            cells.push_back(m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)]);
            if (cells.back() != 0xf) all |= cells.back();
        }
        if (!additive[static_cast<size_t>(c)] || !all) return {cells};
        std::vector<std::vector<uint32_t>> out;
        for (int j = __builtin_ctz(all); j < 31 - __builtin_clz(all); ++j) {
            std::vector<uint32_t> binary;
            for (uint32_t v : cells) binary.push_back(v == 0xf ? 3u : __builtin_ctz(v) > j ? 2u : 1u);
            out.push_back(binary);
        }
        return out;
    }
    // The columns of every character, once: (character, column).
    std::vector<std::pair<int, std::vector<uint32_t>>> columns;
    void prepare()
    {
        columns.clear();
        for (int c = 0; c < m.chars; ++c)
            for (auto& v : variables(c)) columns.push_back({c, v});
    }
    // Scratch of score: children of each node, the nodes parents first, the sets.
    mutable std::vector<int> first_kid, next_kid, order;
    mutable std::vector<uint32_t> set;
    // Length, or fit: h / (h + K) for h extra steps (an additive character
    // fitted per two-state variable, one step its minimum); with weighting
    // sets, characters 0-2 and 3-5 are scored as sets by their summed
    // homoplasy. Fitch steps of each column on the tree given as parents.
    double score(const std::vector<int>& parent) const
    {
        size_t n = parent.size();
        first_kid.assign(n, -1);
        next_kid.assign(n, -1);
        order.clear();
        for (size_t v = n; v-- > 0;) {
            if (parent[v] == -1) order.push_back(static_cast<int>(v));
            if (parent[v] < 0) continue;
            next_kid[v] = first_kid[static_cast<size_t>(parent[v])];
            first_kid[static_cast<size_t>(parent[v])] = static_cast<int>(v);
        }
        for (size_t i = 0; i < order.size(); ++i)
            for (int k = first_kid[static_cast<size_t>(order[i])]; k >= 0; k = next_kid[static_cast<size_t>(k)]) order.push_back(k);
        set.assign(n, 0);
        double sum = 0, H[2] = {0, 0};
        for (const auto& [c, cells] : columns) {
            int steps = 0;
            for (size_t i = order.size(); i-- > 0;) {
                size_t v = static_cast<size_t>(order[i]);
                uint32_t acc = v < cells.size() ? cells[v] : 0xfu;
                for (int k = first_kid[v]; k >= 0; k = next_kid[static_cast<size_t>(k)]) {
                    uint32_t both = acc & set[static_cast<size_t>(k)];
                    if (both) acc = both;
                    else {
                        acc |= set[static_cast<size_t>(k)];
                        ++steps;
                    }
                }
                set[v] = acc;
            }
            if (how == equal_weights) {
                sum += steps;
                continue;
            }
            double h = steps - 1.0;  // an additive character's two-state variable
            if (!additive[static_cast<size_t>(c)]) {
                uint32_t all = 0;
                for (uint32_t x : cells)
                    if (x != 0xf) all |= x;
                h = steps - (all ? __builtin_popcount(all) - 1 : 0);
            }
            if (how == extended && c < 6) H[c / 3] += h;
            else sum += h / (h + K);
        }
        if (how == extended)
            for (double h : H) sum += 3 * (h / 3) / (h / 3 + K);
        return sum;
    }
    std::string commands() const
    {
        std::string text = how == extended ? "zolf =;\n" : "";
        text += xread_text(m) + "ccode -.;\n";
        std::string plus;
        for (int c = 0; c < m.chars; ++c)
            if (additive[static_cast<size_t>(c)]) plus += ' ' + std::to_string(c);
        if (!plus.empty()) text += "ccode +" + plus + ";\n";
        if (how == implied) text += "zolf =3;\n";
        if (how == extended) text += "xzolf [0 1 2; xzolf [3 4 5; xzolf =;\n";
        return text;
    }
};

split_key splits_of_parents(const std::vector<int>& parent, int taxa)
{
    std::vector<uint32_t> below(parent.size(), 0);
    for (int t = 0; t < taxa; ++t)
        for (int v = t, n = 0; v >= 0 && n <= static_cast<int>(parent.size()); v = parent[static_cast<size_t>(v)], ++n)
            below[static_cast<size_t>(v)] |= 1u << t;
    uint32_t all = (1u << taxa) - 1;
    split_key out;
    for (size_t v = 0; v < parent.size(); ++v) {
        if (parent[v] < 0) continue;
        uint32_t s = below[v] & 1 ? all ^ below[v] : below[v];
        int n = __builtin_popcount(s);
        if (n >= 2 && n <= taxa - 2) out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Parents of an unrooted tree, rooted at taxon 0.
std::vector<int> parents_of_graph(const tree_graph& g)
{
    std::vector<int> parent(g.size(), -2), queue = {0};
    parent[0] = -1;
    for (size_t i = 0; i < queue.size(); ++i)
        for (int w : g[static_cast<size_t>(queue[i])])
            if (parent[static_cast<size_t>(w)] == -2) {
                parent[static_cast<size_t>(w)] = queue[i];
                queue.push_back(w);
            }
    return parent;
}

// The unrooted tree of parents (any rooting): a node left with two
// neighbours is taken out.
tree_graph graph_of_parents(const std::vector<int>& parent, int taxa)
{
    tree_graph g(std::max(parent.size(), static_cast<size_t>(2 * taxa)));
    for (size_t v = 0; v < parent.size(); ++v)
        if (parent[v] >= 0) graph_link(g, static_cast<int>(v), parent[v]);
    for (size_t v = static_cast<size_t>(taxa); v < g.size(); ++v)
        if (g[v].size() == 2) {
            int a = g[v][0], b = g[v][1];
            graph_unlink(g, static_cast<int>(v), a);
            graph_unlink(g, static_cast<int>(v), b);
            graph_link(g, a, b);
        }
    return g;
}

bool obeys(const constraint_set& cs, const split_key& splits, int taxa)
{
    uint32_t all = (1u << taxa) - 1;
    auto separated = [&](const group& g) {
        if (!g.in || !g.out) return true;
        auto side = [&](uint32_t s) { return ((s & g.in) == g.in && !(s & g.out)) || ((~s & all & g.in) == g.in && !(~s & g.out)); };
        for (int t = 0; t < taxa; ++t)
            if (side(1u << t)) return true;
        for (uint32_t s : splits)
            if (side(s)) return true;
        return false;
    };
    for (const group& g : cs.positive)
        if (!separated(g)) return false;
    for (const group& g : cs.negative)
        if (separated(g)) return false;
    for (uint32_t c : cs.clades)
        if (__builtin_popcount(c) > 1 && __builtin_popcount(c) < taxa - 1 && !std::binary_search(splits.begin(), splits.end(), c))
            return false;
    return true;
}

// The splits a tree keeps collapsed by rule 1, and the branches that
// constraints keep: a branch with some character (two-state variable of an
// additive one) whose most parsimonious
// states at its two ends share none, a clade of the tree constraint, and a
// branch whose lower end can be inside a positive group and whose upper end
// outside it (states of the group as a character: inside, outside, floating
// as missing). The tree is rooted at taxon 0.
split_key collapsed_splits(const problem& p, const constraint_set& cs, const std::vector<int>& parent)
{
    const int taxa = p.m.taxa;
    tree_walk walk(parent);
    size_t n = parent.size();
    std::vector<uint32_t> below(n, 0);
    for (int t = 0; t < taxa; ++t)
        for (int v = t; v >= 0; v = parent[static_cast<size_t>(v)]) below[static_cast<size_t>(v)] |= 1u << t;
    // most parsimonious state sets of each node for the leaf sets given
    using costs = std::array<int, 4>;
    const int BIG = 1 << 20;
    auto across = [](const costs& a, size_t t) {
        int best = INT_MAX;
        for (size_t u = 0; u < 4; ++u) best = std::min(best, a[u] + (u != t));
        return best;
    };
    auto mpr_sets = [&](const std::vector<uint32_t>& leaf) {
        std::vector<costs> down(n), up(n);
        for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
            size_t v = static_cast<size_t>(*it);
            uint32_t set = static_cast<int>(v) < taxa ? leaf[v] : 0xf;
            for (size_t s = 0; s < 4; ++s) down[v][s] = set >> s & 1 ? 0 : BIG;
            for (int k : walk.kids[v])
                for (size_t s = 0; s < 4; ++s) down[v][s] += across(down[static_cast<size_t>(k)], s);
        }
        up[static_cast<size_t>(walk.root)] = {0, 0, 0, 0};
        for (int v : walk.order)
            for (int k : walk.kids[static_cast<size_t>(v)]) {
                costs rest;
                for (size_t t = 0; t < 4; ++t)
                    rest[t] = up[static_cast<size_t>(v)][t] + down[static_cast<size_t>(v)][t] - across(down[static_cast<size_t>(k)], t);
                for (size_t s = 0; s < 4; ++s) up[static_cast<size_t>(k)][s] = across(rest, s);
            }
        std::vector<uint32_t> sets(n, 0);
        for (size_t v = 0; v < n; ++v) {
            if (parent[v] == -2) continue;
            int least = INT_MAX;
            for (size_t s = 0; s < 4; ++s) least = std::min(least, down[v][s] + up[v][s]);
            for (size_t s = 0; s < 4; ++s)
                if (down[v][s] + up[v][s] == least) sets[v] |= 1u << s;
        }
        return sets;
    };
    std::vector<bool> kept(n, false);
    auto internal = [&](size_t v) { return static_cast<int>(v) >= taxa && parent[v] >= 0; };
    for (int c = 0; c < p.m.chars; ++c)
        for (const auto& leaf : p.variables(c)) {
            std::vector<uint32_t> sets = mpr_sets(leaf);
            for (size_t v = 0; v < n; ++v)
                if (internal(v) && !(sets[v] & sets[static_cast<size_t>(parent[v])])) kept[v] = true;
        }
    for (const group& g : cs.positive) {
        std::vector<uint32_t> leaf;
        for (int t = 0; t < taxa; ++t) leaf.push_back(g.in >> t & 1 ? 2u : g.out >> t & 1 ? 1u : 3u);
        std::vector<uint32_t> sets = mpr_sets(leaf);
        for (size_t v = 0; v < n; ++v)
            if (internal(v) && sets[v] & 2 && sets[static_cast<size_t>(parent[v])] & 1) kept[v] = true;
    }
    split_key out;
    uint32_t all = (1u << taxa) - 1;
    for (size_t v = 0; v < n; ++v) {
        if (!internal(v)) continue;
        uint32_t s = below[v] & 1 ? all ^ below[v] : below[v];
        int k = __builtin_popcount(s);
        if (k < 2 || k > taxa - 2) continue;
        if (kept[v] || std::find(cs.clades.begin(), cs.clades.end(), s) != cs.clades.end()) out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A binary tree of the problem: its score and whether it obeys.
struct tree_info {
    double score;
    bool ok;
    std::vector<int> parent;
    std::vector<const tree_info*> moves;  // the trees that obey one TBR move away, once listed
    bool listed = false;
};

// The trees of a problem, each scored and tested the first time it is met.
struct tree_space {
    const problem& p;
    const constraint_set& cs;
    int taxa;
    std::map<split_key, tree_info> known;

    tree_space(const problem& pr, const constraint_set& c) : p(pr), cs(c), taxa(pr.m.taxa) {}
    tree_info& get(const std::vector<int>& parent)
    {
        split_key key = splits_of_parents(parent, taxa);
        auto it = known.find(key);
        if (it != known.end()) return it->second;
        // kept rooted at taxon 0, as written for "tread"
        std::vector<int> rooted = parent[0] == -1 ? parent : parents_of_graph(graph_of_parents(parent, taxa));
        return known.emplace(key, tree_info{p.score(rooted), obeys(cs, key, taxa), rooted, {}, false}).first->second;
    }
    // The trees that obey one TBR move from t (t too, when it obeys).
    const std::vector<const tree_info*>& obeying_neighbours(tree_info& t)
    {
        if (!t.listed) {
            t.listed = true;
            std::set<const tree_info*> seen;
            for_each_tbr_join(graph_of_parents(t.parent, taxa), taxa, false, [&](const tree_graph& g) {
                const tree_info& n = get(parents_of_graph(g));
                if (n.ok && seen.insert(&n).second) t.moves.push_back(&n);
            });
        }
        return t.moves;
    }
    // Every binary tree, rooted at taxon 0: the taxa joined in turn on every branch.
    void each(const std::function<void(const tree_info&)>& visit)
    {
        std::vector<int> parent(static_cast<size_t>(2 * taxa - 2), -2);
        std::function<void(int, int)> add = [&](int k, int next) {
            if (k == taxa) return visit(get(parent));
            for (int v = 1; v < next; ++v) {
                if (parent[static_cast<size_t>(v)] < 0) continue;
                int above = parent[static_cast<size_t>(v)];
                parent[static_cast<size_t>(next)] = above;
                parent[static_cast<size_t>(v)] = parent[static_cast<size_t>(k)] = next;
                add(k + 1, next + 1);
                parent[static_cast<size_t>(v)] = above;
                parent[static_cast<size_t>(next)] = parent[static_cast<size_t>(k)] = -2;
            }
        };
        parent[0] = -1;
        parent[static_cast<size_t>(taxa)] = 0;
        parent[1] = parent[2] = taxa;
        add(3, taxa + 1);
    }
    // A random binary tree that obeys, the taxa joined in turn on random
    // branches; false when many tries find none.
    bool random_obeying(std::mt19937& rng, std::vector<int>& out)
    {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            std::vector<int> parent(static_cast<size_t>(2 * taxa - 2), -2);
            parent[0] = -1;
            parent[static_cast<size_t>(taxa)] = 0;
            parent[1] = parent[2] = taxa;
            for (int k = 3, next = taxa + 1; k < taxa; ++k, ++next) {
                std::vector<int> branches;
                for (int v = 1; v < next; ++v)
                    if (parent[static_cast<size_t>(v)] >= 0) branches.push_back(v);
                int v = branches[rng() % branches.size()];
                parent[static_cast<size_t>(next)] = parent[static_cast<size_t>(v)];
                parent[static_cast<size_t>(v)] = parent[static_cast<size_t>(k)] = next;
            }
            if (obeys(cs, splits_of_parents(parent, taxa), taxa)) {
                out = parent;
                return true;
            }
        }
        return false;
    }
};

std::string tree_text(const std::vector<int>& parent, int v)
{
    std::string s;
    std::vector<int> kids;
    for (size_t k = 0; k < parent.size(); ++k)
        if (parent[k] == v) kids.push_back(static_cast<int>(k));
    if (kids.empty()) return std::to_string(v);
    s = v < 0 ? "" : "(";
    for (int k : kids) {
        if (s.size() > 1) s += ' ';
        s += tree_text(parent, k);
    }
    return v < 0 ? s : s + ")";
}

// The text of a tree rooted at taxon 0 (parent -1), for "tread".
std::string tread_text(const std::vector<int>& parent)
{
    if (parent.empty() || parent[0] != -1) return "(not rooted at taxon 0)";
    std::vector<int> p = parent;
    // taxon 0 at the root: (0 (rest))
    int top = -1;
    for (size_t v = 0; v < p.size(); ++v)
        if (p[v] == 0) top = static_cast<int>(v);
    p[0] = -2;
    p[static_cast<size_t>(top)] = -1;
    return "(0 " + tree_text(p, top) + ")";
}

std::string list_text(uint32_t in, uint32_t floating)
{
    std::string s = "[";
    for (int t = 0; t < 32; ++t)
        if (in >> t & 1) s += std::to_string(t) + " ";
    if (floating) {
        s += "(";
        for (int t = 0; t < 32; ++t)
            if (floating >> t & 1) {
                s += ' ';
                s += std::to_string(t);
            }
        s += ")";
    }
    return s + "]";
}

// A skeleton tree over the taxa in order (0 first when it is there): the
// taxa in runs of 2 or 3, the first two runs nested in one more group or
// not (when nest); its groups (every node but the root) go to groups, with
// the taxa absent floating.
std::string skeleton(std::mt19937& rng, const std::vector<int>& order, uint32_t all, std::vector<group>& groups, bool nest)
{
    uint32_t present = 0;
    for (int t : order) present |= 1u << t;
    std::vector<std::pair<std::string, uint32_t>> parts;
    size_t i = 0;
    if (!order.empty() && order[0] == 0) parts.push_back({"0", 1u}), i = 1;
    std::vector<std::pair<std::string, uint32_t>> runs;
    while (i < order.size()) {
        size_t n = std::min(order.size() - i, static_cast<size_t>(2 + rng() % 2));
        std::string s = "(";
        uint32_t mask = 0;
        for (size_t k = 0; k < n; ++k) {
            if (k) s += ' ';
            s += std::to_string(order[i + k]);
            mask |= 1u << order[i + k];
        }
        i += n;
        if (n == 1) runs.push_back({s.substr(1), mask});
        else runs.push_back({s + ")", mask});
    }
    // nest the first two runs once more
    if (nest && runs.size() >= 3 && rng() % 2) {
        runs[0] = {"(" + runs[0].first + " " + runs[1].first + ")", runs[0].second | runs[1].second};
        runs.erase(runs.begin() + 1);
    }
    std::string text = "(";
    for (auto& [s, mask] : parts) text += s + " ";
    for (auto& [s, mask] : runs) text += s + " ";
    text += ")";
    // the groups: every parenthesis but the outermost
    std::vector<uint32_t> stack;
    std::vector<uint32_t> found;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '(') stack.push_back(0);
        else if (text[k] == ')') {
            uint32_t g = stack.back();
            stack.pop_back();
            if (!stack.empty()) {
                stack.back() |= g;
                found.push_back(g);
            }
        } else if (isdigit(static_cast<unsigned char>(text[k]))) {
            int t = atoi(text.c_str() + k);
            while (k + 1 < text.size() && isdigit(static_cast<unsigned char>(text[k + 1]))) ++k;
            stack.back() |= 1u << t;
        }
    }
    for (uint32_t g : found) groups.push_back({g, present & ~g & all});
    return text;
}

// Constraints of kind k: 0 positive groups, 1 negative groups, 2 a tree
// constraint, 3 a skeleton tree, 4 a negative skeleton tree, 5 positive and
// negative groups together, 6 a tree constraint with a negative group, 7 a
// positive group of three with negative pairs inside and across it (where
// Wagner addition often finds no place that keeps them all).
constraint_set random_constraints(std::mt19937& rng, int taxa, int kind)
{
    constraint_set cs;
    uint32_t all = (1u << taxa) - 1;
    std::vector<int> order;
    for (int t = 1; t < taxa; ++t) order.push_back(t);
    std::shuffle(order.begin(), order.end(), rng);
    auto run = [&](size_t from, size_t n) {
        uint32_t g = 0;
        for (size_t k = from; k < from + n && k < order.size(); ++k) g |= 1u << order[k];
        return g;
    };
    auto add_group = [&](std::vector<group>& to, std::string& text, uint32_t in, uint32_t floating) {
        to.push_back({in, all & ~in & ~floating});
        text += list_text(in, floating);
    };
    std::string pos, neg;
    if (kind == 0 || kind == 5) {
        // nested groups, the larger one with a floating taxon
        add_group(cs.positive, pos, run(0, 2), 0);
        add_group(cs.positive, pos, run(0, 4), kind == 0 ? run(4, 1) : 0);
    }
    if (kind == 1 || kind == 5 || kind == 6) {
        size_t at = kind == 1 ? 0 : 2;
        add_group(cs.negative, neg, run(at, 2), 0);
        if (kind == 1) add_group(cs.negative, neg, run(1, 3), run(5, 1));
    }
    if (kind == 2 || kind == 6) {
        // (0 (a b c) (d e) rest...)
        std::string text = "(0 (";
        for (size_t k = 0; k < 3; ++k) text += std::to_string(order[k]) + " ";
        text += ") (";
        for (size_t k = 3; k < 5; ++k) text += std::to_string(order[k]) + " ";
        text += ")";
        for (size_t k = 5; k < order.size(); ++k) text += " " + std::to_string(order[k]);
        text += ")";
        cs.clades = {run(0, 3), run(3, 2)};
        cs.force = " = " + text;
    }
    if (kind == 3 || kind == 4) {
        // five or six taxa of the eight or nine; the outgroup in it or not
        std::vector<int> some(order.begin(), order.begin() + 5 + static_cast<long>(rng() % 2));
        if (kind == 3 && rng() % 3) some.insert(some.begin(), 0);
        std::string text = skeleton(rng, some, all, kind == 3 ? cs.positive : cs.negative, kind == 3);
        cs.force = (kind == 3 ? " / " : " : ") + text;
    }
    if (kind == 7) {
        add_group(cs.positive, pos, run(0, 3), 0);
        for (auto [a, b] : {std::pair<int, int>{0, 1}, {1, 2}, {3, 4}, {2, 5}})
            add_group(cs.negative, neg, run(static_cast<size_t>(a), 1) | run(static_cast<size_t>(b), 1), 0);
    }
    std::string force = "force";
    if (!pos.empty()) force += " + " + pos;
    if (!neg.empty()) force += " - " + neg;
    cs.force = force + cs.force + ";\n";
    return cs;
}

struct ConstrainedSearchTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    void TearDown() override
    {
        mult_replications = mult_hold = 10;
        mult_swapper = tbrswap;
        ShellTest::TearDown();
    }
};

// The score of the last report: "Best score ...: S", "... best score: S"
// (sectors) or "Saved N trees of score S" (ratchet, drift).
double reported_score(const std::string& out)
{
    size_t best = out.rfind("est score"), saved = out.rfind("trees of score ");
    if (saved != std::string::npos && (best == std::string::npos || saved > best))
        return atof(out.c_str() + saved + 15);
    size_t colon = best == std::string::npos ? best : out.find(':', best);
    return colon == std::string::npos ? -1 : atof(out.c_str() + colon + 1);
}

// The kept trees of a search, checked: each obeys and, unless only that is
// asked, all have the score reported and no tree that obeys one TBR move
// from them is better. The kept trees as parents.
std::vector<std::vector<int>> check_kept(tree_space& space, const std::string& out, const std::string& context,
                                         bool obey_only = false)
{
    std::vector<std::vector<int>> kept;
    int taxa = space.taxa;
    double reported = reported_score(out);
    EXPECT_GT(trees_in_mem, 0) << context << out;
    for (int i = 0; i < trees_in_mem; ++i) {
        std::vector<int> parent = parents_of(mem_tree[i]);
        if (splits_of_parents(parent, taxa).size() != static_cast<size_t>(taxa - 3)) {
            ADD_FAILURE() << context << "tree " << i << " is not binary\n" << out;
            continue;
        }
        tree_info& t = space.get(parent);
        EXPECT_TRUE(t.ok) << context << "tree " << i << " breaks the constraints: " << tread_text(t.parent) << "\n" << out;
        kept.push_back(t.parent);
        if (obey_only) continue;
        EXPECT_NEAR(reported, t.score, 1e-5) << context << "tree " << i << "\n" << out;
        for (const tree_info* n : space.obeying_neighbours(t))
            if (n->score < t.score - 1e-6)
                ADD_FAILURE() << context << "tree " << i << " (" << t.score << ") has a better neighbour that obeys, "
                              << tread_text(n->parent) << " (" << n->score << ")\n" << out;
    }
    return kept;
}

// Every tree that obeys, has the score of the kept trees and is one TBR move
// from one of them is kept (by its collapsed form when key is given).
void check_closed(tree_space& space, const std::vector<std::vector<int>>& kept,
                  const std::function<split_key(const std::vector<int>&)>& key, const std::string& context,
                  const std::string& out)
{
    std::set<split_key> have;
    for (const auto& parent : kept)
        EXPECT_TRUE(have.insert(key(parent)).second) << context << "a tree is kept twice: " << tread_text(parent) << "\n" << out;
    for (const auto& parent : kept) {
        tree_info& t = space.get(parent);
        for (const tree_info* n : space.obeying_neighbours(t)) {
            if (std::fabs(n->score - t.score) > 1e-6 || !have.insert(key(n->parent)).second) continue;
            ADD_FAILURE() << context << "missing " << tread_text(n->parent) << ", one move from " << tread_text(parent) << "\n" << out;
        }
    }
}

// A random matrix of 8 to 12 characters, some of them additive (none under
// weighting sets), under the criterion of the round's group of eight.
problem random_problem(std::mt19937& rng, int taxa, int round)
{
    problem p;
    p.m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 5));
    p.how = static_cast<criterion>(round / 8 % 3);
    for (int c = 0; c < p.m.chars; ++c) p.additive.push_back(p.how != extended && rng() % 3 == 0);
    p.prepare();
    return p;
}

}  // namespace

// "bbreak" from a tree that obeys: without collapsing, the trees kept are
// closed under TBR moves through trees of their score that obey; collapsed
// by rule 1, by their collapsed forms; with room for one tree, the tree kept
// is one that no move to a tree that obeys improves.
TEST_F(ConstrainedSearchTest, BbreakReachesEveryTreeThatObeys)
{
    std::mt19937 rng(8801);
    int rounds = 0;
    for (int round = 0; round < 96; ++round) {
        int taxa = 8;
        problem p = random_problem(rng, taxa, round);
        constraint_set cs = random_constraints(rng, taxa, round % 8);
        tree_space space(p, cs);
        std::vector<int> first;
        if (!space.random_obeying(rng, first)) continue;
        ++rounds;
        std::string start = "tread " + tread_text(first) + ";\n";
        std::string script = p.commands() + cs.force + "constrain =;\n";
        std::string context = "round " + std::to_string(round) + "\n" + script + start;
        std::string out = run(script + "collapse none; hold 10000;\n" + start + "bbreak;");
        auto kept = check_kept(space, out, context + "bbreak;\n");
        check_closed(space, kept, [taxa](const std::vector<int>& t) { return splits_of_parents(t, taxa); },
                     context + "bbreak;\n", out);
        out = run("keep 0; collapse rule 1;\n" + start + "bbreak;");
        kept = check_kept(space, out, context + "collapse rule 1; bbreak;\n");
        check_closed(space, kept, [&](const std::vector<int>& t) { return collapsed_splits(p, cs, t); },
                     context + "collapse rule 1; bbreak;\n", out);
        out = run("keep 0; collapse none; hold 1;\n" + start + "bbreak;");
        check_kept(space, out, context + "hold 1; bbreak;\n");
        if (p.how == equal_weights) {
            // with the union and intersection filters of node clusters
            out = run("keep 0; hold 10000; bbreak: inters;\n" + start + "bbreak; bbreak: nointers;");
            kept = check_kept(space, out, context + "bbreak: inters; bbreak;\n");
            check_closed(space, kept, [taxa](const std::vector<int>& t) { return splits_of_parents(t, taxa); },
                         context + "bbreak: inters; bbreak;\n", out);
        }
        TearDown();
        SetUp();
    }
    EXPECT_GT(rounds, 88);
}

// The search commands keep only trees that obey, of the score they report,
// where no move to a tree that obeys improves.
TEST_F(ConstrainedSearchTest, SearchesKeepOnlyTreesThatObey)
{
    std::mt19937 rng(8802);
    const char* searches[] = {
        "mult;",
        "xmult;",
        "xmult = nofuse;",
        "rseed 3; mult = replications 1 hold 1; ratchet;",
        "rseed 5; mult = replications 1 hold 1; drift;",
        "mult = replications 2 hold 3; sectsch = rss;",
        "mult = replications 2 hold 3; sectsch = css;",  // with a tree constraint only
        // only whether the trees obey: fused trees, moves within a limit, Wagner trees
        "mult = replications 4 hold 4; tfuse;",
        "mult = replications 2 hold 2; bbreak = limit 2; bbreak: nolimit;",
        "mult = replications 30 hold 1 wagner;",
    };
    int rounds = 0;
    for (int round = 0; round < 24; ++round) {
        int taxa = 8;
        problem p = random_problem(rng, taxa, round);
        constraint_set cs = random_constraints(rng, taxa, round % 8);
        tree_space space(p, cs);
        std::vector<int> any;
        if (!space.random_obeying(rng, any)) continue;
        ++rounds;
        std::string script = p.commands() + cs.force + "constrain =; collapse none; hold 1000;\n";
        // "ienum" (not under weighting sets) keeps exactly the best trees that obey
        if (p.how != extended) {
            std::string enumerated = run(script + "ienum;");
            double best = 1e300;
            std::set<split_key> expect, got;
            space.each([&](const tree_info& t) {
                if (!t.ok || t.score > best + 1e-6) return;
                if (t.score < best - 1e-6) best = t.score, expect.clear();
                expect.insert(splits_of_parents(t.parent, taxa));
            });
            for (int i = 0; i < trees_in_mem; ++i) got.insert(splits_of_parents(parents_of(mem_tree[i]), taxa));
            EXPECT_EQ(expect, got) << "round " << round << "\n" << script << "ienum;\n" << enumerated;
        }
        for (const char* search : searches) {
            if (has(search, "css") && cs.clades.empty()) continue;
            std::string context = "round " + std::to_string(round) + "\n" + script + search + "\n";
            std::string out = run(script + search);
            check_kept(space, out, context, has(search, "wagner") || has(search, "tfuse") || has(search, "limit"));
        }
        TearDown();
        SetUp();
    }
    EXPECT_GT(rounds, 20);
}

}  // namespace constrained

namespace constrained {

// A user weighting function made of the steps of h / (h + 3) scores every
// tree four times as implied weighting with K = 3 does (its first step costs
// 1, not 1/4): constraint-based sectors searched by the user's commands must
// then keep the same trees under both, the sectors' data sets taking the
// user's function with them.
TEST_F(ConstrainedSearchTest, SectorCommandsKeepTheUserWeightingFunction)
{
    std::mt19937 rng(8803);
    std::string steps;
    for (int h = 1; h <= 20; ++h) {
        char value[32];
        snprintf(value, sizeof value, " %.12f", h / (h + 3.0) - (h - 1) / (h + 2.0));
        steps += value;
    }
    for (int round = 0; round < 3; ++round) {
        matrix_t m = random_fitch_matrix(rng, 20, 14);
        std::string force = "force = (0 (1 2 3 4 5 6) (7 8 9 10 11 12) 13 14 15 16 17 18 19); constrain =;\n";
        std::string search = "hold 100; rseed 7; mult 1; sectsch: minfork 3; sectsch = css [ mult1=ho1; bbreak; ];\n";
        std::vector<std::vector<int>> trees[2];
        double best[2];
        std::string out[2];
        for (int user = 0; user < 2; ++user) {
            std::string weighting = user ? "zolf [" + steps + ";\n" : "";
            out[user] = run("sectsch: recurse 1; zolf =3;\n" + xread_text(m) + "ccode -.;\n" + weighting + force + search);
            EXPECT_TRUE(has(out[user], "Sectorial search (CSS), best score")) << out[user];
            best[user] = reported_score(out[user]);
            for (int i = 0; i < trees_in_mem; ++i) trees[user].push_back(parents_of(mem_tree[i]));
            TearDown();
            SetUp();
        }
        EXPECT_NEAR(4 * best[0], best[1], 1e-4) << out[0] << out[1];
        EXPECT_EQ(trees[0], trees[1]) << out[0] << out[1];
    }
}

}  // namespace constrained
