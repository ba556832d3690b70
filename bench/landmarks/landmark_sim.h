// Simulated landmark data of the landmark benchmarks: a random binary tree
// and values that move by Brownian motion along its branches.
#pragma once
#include <cstdio>
#include <random>
#include <string>
#include <vector>

// A random binary tree on taxa 0..taxa-1: each taxon from the third on
// joins a branch drawn at random (a new node splits it).
inline std::vector<short> random_tree(std::mt19937& rng, int taxa)
{
    std::vector<short> t(static_cast<size_t>(2 * taxa - 1), 0);
    int next = taxa + 1;
    t[0] = t[static_cast<size_t>(next)] = static_cast<short>(taxa);
    t[1] = t[2] = static_cast<short>(next);
    std::vector<int> branches{next, 1, 2};
    ++next;
    for (int x = 3; x < taxa; ++x) {
        int b = branches[rng() % branches.size()];
        t[static_cast<size_t>(next)] = t[static_cast<size_t>(b)];
        t[static_cast<size_t>(b)] = t[static_cast<size_t>(x)] = static_cast<short>(next);
        branches.push_back(next++);
        branches.push_back(x);
    }
    t[static_cast<size_t>(taxa)] = static_cast<short>(next);
    return t;
}

// The nodes of tree t (taxa terminals), parents before children.
inline std::vector<int> preorder(const std::vector<short>& t, int taxa)
{
    int nodes = 2 * taxa - 1;
    std::vector<int> order{taxa};
    for (size_t i = 0; i < order.size(); ++i)
        for (int v = 0; v < nodes; ++v)
            if (v != taxa && t[static_cast<size_t>(v)] == order[i]) order.push_back(v);
    return order;
}

// count values per node: each starts at a random place in 0..10 at the root
// and moves by a normal step (sd 0.3) along each branch.
inline std::vector<std::vector<double>> brownian(std::mt19937& rng, const std::vector<short>& t, int taxa, size_t count)
{
    std::normal_distribution<double> step(0, 0.3);
    std::uniform_real_distribution<double> place(0, 10);
    std::vector<std::vector<double>> x(static_cast<size_t>(2 * taxa - 1), std::vector<double>(count));
    for (double& v : x[static_cast<size_t>(taxa)]) v = place(rng);
    std::vector<int> order = preorder(t, taxa);
    for (size_t i = 1; i < order.size(); ++i) {
        size_t v = static_cast<size_t>(order[i]), a = static_cast<size_t>(t[v]);
        for (size_t k = 0; k < count; ++k) x[v][k] = x[a][k] + step(rng);
    }
    return x;
}

// The rows of a 2-D landmark block: taxon v named Tv, then conf
// configurations of points points each, from the values of x[v] (x and y of
// each point in turn).
inline std::string landmark_rows(const std::vector<std::vector<double>>& x, int taxa, int conf, int points)
{
    std::string text = "&[landmark 2d]\n";
    char buf[64];
    for (int v = 0; v < taxa; ++v) {
        snprintf(buf, sizeof buf, "T%i", v);
        text += buf;
        for (int c = 0; c < conf; ++c) {
            if (c) text += " |";
            for (int p = 0; p < points; ++p) {
                size_t k = static_cast<size_t>((c * points + p) * 2);
                snprintf(buf, sizeof buf, " %.4f,%.4f", x[static_cast<size_t>(v)][k], x[static_cast<size_t>(v)][k + 1]);
                text += buf;
            }
        }
        text += "\n";
    }
    return text;
}
