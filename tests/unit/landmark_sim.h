// Simulated landmark data for the benchmarks and the unit tests: a random
// binary tree, and 2-D configurations whose points move by Brownian motion
// along a tree.
#pragma once
#include <cmath>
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

// The matrix text: every point of every configuration starts at a random
// place at the root and moves by a normal step along each branch of t. With
// scatter, each taxon's configuration is then turned about the origin and
// shifted at random, as configurations arrive before they are aligned. A
// taxon v with same[v] >= 0 takes the configurations of taxon same[v].
inline std::string simulated_matrix(std::mt19937& rng, const std::vector<short>& t, int configs, int points,
                                    bool scatter, const std::vector<int>& same = {})
{
    int taxa = static_cast<int>(t.size() + 1) / 2;
    int nodes = 2 * taxa - 1;
    std::normal_distribution<double> step(0, 0.3);
    std::uniform_real_distribution<double> place(0, 10), angle(-0.5, 0.5), shift(-2, 2);
    std::vector<std::vector<double>> x(static_cast<size_t>(nodes), std::vector<double>(static_cast<size_t>(configs * points * 2)));
    for (double& v : x[static_cast<size_t>(taxa)]) v = place(rng);
    // parents before children: internal nodes are numbered above the root
    std::vector<int> order{taxa};
    for (size_t i = 0; i < order.size(); ++i)
        for (int v = 0; v < nodes; ++v)
            if (v != taxa && t[static_cast<size_t>(v)] == order[i]) order.push_back(v);
    for (size_t i = 1; i < order.size(); ++i) {
        int v = order[i], a = t[static_cast<size_t>(v)];
        for (size_t k = 0; k < x[0].size(); ++k) x[static_cast<size_t>(v)][k] = x[static_cast<size_t>(a)][k] + step(rng);
    }
    for (size_t v = 0; v < same.size() && v < static_cast<size_t>(taxa); ++v)
        if (same[v] >= 0) x[v] = x[static_cast<size_t>(same[v])];
    char buf[64];
    snprintf(buf, sizeof buf, "%i %i\n&[landmark 2d]\n", configs, taxa);
    std::string text = buf;
    for (int v = 0; v < taxa; ++v) {
        snprintf(buf, sizeof buf, "T%i", v);
        text += buf;
        for (int c = 0; c < configs; ++c) {
            if (c) text += " |";
            double a = scatter ? angle(rng) : 0.0, dx = scatter ? shift(rng) : 0.0, dy = scatter ? shift(rng) : 0.0;
            for (int p = 0; p < points; ++p) {
                size_t k = static_cast<size_t>((c * points + p) * 2);
                double px = x[static_cast<size_t>(v)][k], py = x[static_cast<size_t>(v)][k + 1];
                double qx = px * std::cos(a) - py * std::sin(a) + dx, qy = px * std::sin(a) + py * std::cos(a) + dy;
                snprintf(buf, sizeof buf, " %.4f,%.4f", qx, qy);
                text += buf;
            }
        }
        text += "\n";
    }
    text += ";";
    return text;
}
