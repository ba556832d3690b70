#include "strategy/strategy_support.h"
#include "data/data.h"
#include <cstdio>
#include <cstdlib>

matrix_t random_fitch_matrix(std::mt19937& rng, int taxa, int chars)
{
    matrix_t m;
    m.taxa = taxa;
    m.chars = chars;
    m.sets.assign(static_cast<size_t>(taxa), std::vector<uint32_t>(static_cast<size_t>(chars)));
    for (int c = 0; c < chars; ++c) {
        int states = 2 + static_cast<int>(rng() % 3);
        for (int t = 0; t < taxa; ++t) {
            uint32_t s = 1u << (rng() % static_cast<unsigned>(states));
            if (rng() % 12 == 0) s = 0xf;  // missing
            m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)] = s;
        }
    }
    return m;
}

std::string xread_text(const matrix_t& m)
{
    char line[64];
    snprintf(line, sizeof line, "xread %i %i\n", m.chars, m.taxa);
    std::string text = line;
    for (int t = 0; t < m.taxa; ++t) {
        snprintf(line, sizeof line, "T%i ", t);
        text.append(line);
        for (int c = 0; c < m.chars; ++c) {
            uint32_t s = m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)];
            text.push_back(s == 0xf ? '?' : static_cast<char>('0' + __builtin_ctz(s)));
        }
        text.push_back('\n');
    }
    text.append(";\n");
    return text;
}

tree_walk::tree_walk(const std::vector<int>& parent) : kids(parent.size())
{
    for (size_t v = 0; v < parent.size(); ++v) {
        if (parent[v] == -2) continue;
        if (parent[v] < 0) root = static_cast<int>(v);
        else kids[static_cast<size_t>(parent[v])].push_back(static_cast<int>(v));
    }
    order.push_back(root);
    for (size_t i = 0; i < order.size(); ++i)
        for (int k : kids[static_cast<size_t>(order[i])]) order.push_back(k);
}

int fitch_length(const matrix_t& m, const std::vector<int>& parent)
{
    size_t n = parent.size();
    tree_walk walk(parent);
    const auto& kids = walk.kids;
    const auto& order = walk.order;
    int length = 0;
    std::vector<uint32_t> set(n);
    for (int c = 0; c < m.chars; ++c) {
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            int v = *it;
            if (v < m.taxa) {
                set[static_cast<size_t>(v)] = m.sets[static_cast<size_t>(v)][static_cast<size_t>(c)];
                if (kids[static_cast<size_t>(v)].empty()) continue;
            }
            uint32_t acc = v < m.taxa ? set[static_cast<size_t>(v)] : 0xffffffffu;
            for (int k : kids[static_cast<size_t>(v)]) {
                uint32_t both = acc & set[static_cast<size_t>(k)];
                if (both) acc = both;
                else {
                    acc |= set[static_cast<size_t>(k)];
                    ++length;
                }
            }
            set[static_cast<size_t>(v)] = acc;
        }
    }
    return length;
}

exhaustive::exhaustive(const matrix_t& m)
    : exhaustive(m.taxa, [&m](const std::vector<int>& p) { return fitch_length(m, p); })
{
}

exhaustive::exhaustive(int n, length_fn f) : taxa(n), length(std::move(f)), parent(static_cast<size_t>(2 * n - 2), -2) {}

void exhaustive::add(int k, int next_node)
{
    if (length(parent) >= best) return;
    if (k == taxa) {
        best = length(parent);
        return;
    }
    for (int v = 1; v < next_node; ++v) {
        if (parent[static_cast<size_t>(v)] < 0) continue;  // absent, or the root (taxon 0)
        int above = parent[static_cast<size_t>(v)];
        int w = next_node;
        parent[static_cast<size_t>(w)] = above;
        parent[static_cast<size_t>(v)] = w;
        parent[static_cast<size_t>(k)] = w;
        add(k + 1, next_node + 1);
        parent[static_cast<size_t>(v)] = above;
        parent[static_cast<size_t>(w)] = -2;
        parent[static_cast<size_t>(k)] = -2;
    }
}

int exhaustive::run()
{
    // taxa 0, 1, 2 joined at node taxa, rooted at taxon 0
    int w = taxa;
    parent[0] = -1;
    parent[static_cast<size_t>(w)] = 0;
    parent[1] = parent[2] = w;
    add(3, w + 1);
    return best;
}

// Parents of a tree in memory (data numbering, root node nt).
std::vector<int> parents_of(const short* tree)
{
    std::vector<int> p(static_cast<size_t>(nodz), -2);
    for (int v = 0; v < tree[nt]; ++v) {
        if (v == nt) p[static_cast<size_t>(v)] = -1;
        else if (v < nt ? tree[v] != 0 : true) p[static_cast<size_t>(v)] = tree[v];
    }
    return p;
}

int reported_best(const std::string& out)
{
    size_t at = out.rfind("\nBest score");
    if (at == std::string::npos) return -1;
    size_t colon = out.find(':', at);
    return atoi(out.c_str() + colon + 1);
}

