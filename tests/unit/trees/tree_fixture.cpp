/*
 * Makes data sets, random trees and command runs for the tree tests, all on the program's global
 * state. Call make_data first: random_tree works from nt and nodz, and tree_of copies out of the
 * tree buffer. In a tree array, slot j holds the ancestor of node j, 0 marks an absent taxon, and
 * the root's slot nt holds the first unused node number.
 */
#include "tree_fixture.h"
#include "memory_taxa.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstring>

void TreeTest::make_data(int taxa, const std::vector<std::string>& names)
{
    // These flags are global and a test may call make_data again for another size, so what the
    // earlier data set left must be cleared.
    have_vault = 0;
    txtdatin = 0;
    memory_taxa(taxa, names);
    allocate_shrinkthenod();
    initmultvaltree();
    lockram(&datonlytag);
    reset_maxtrees(100, 0);
}

std::vector<short> TreeTest::random_tree(std::mt19937& rng, double poly, double some)
{
    std::vector<int> order;
    for (int t = 0; t < nt; ++t)
        if (std::uniform_real_distribution<>(0, 1)(rng) < some) order.push_back(t);
    while (order.size() < 2) order.push_back(static_cast<int>(order.size() == 0 ? 0 : (order[0] + 1) % nt));
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<short> tree(static_cast<size_t>(nodz), 0);
    std::vector<int> nodes = {order[0], order[1]};  // present nodes other than the root
    tree[order[0]] = tree[order[1]] = static_cast<short>(nt);
    int next = nt + 1;
    std::vector<int> internals = {nt};
    for (size_t i = 2; i < order.size(); ++i) {
        int t = order[i];
        if (std::uniform_real_distribution<>(0, 1)(rng) < poly) {
            tree[t] = static_cast<short>(internals[rng() % internals.size()]);
        } else {
            int b = nodes[rng() % nodes.size()];
            int y = next++;
            // Node y must take b's ancestor before b is hung from y. With nt 4 and taxa 0 and 1 on
            // the root, adding 2 at b = 0 puts node 5 on 4, and 0 and 2 on 5.
            tree[y] = tree[b];
            tree[b] = static_cast<short>(y);
            tree[t] = static_cast<short>(y);
            nodes.push_back(y);
            internals.push_back(y);
        }
        nodes.push_back(t);
    }
    // number the internal nodes other than the root at random
    std::vector<int> perm;
    for (int v = nt + 1; v < next; ++v) perm.push_back(v);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<short> out(static_cast<size_t>(nodz), 0);
    auto map = [&](int v) { return v <= nt ? v : perm[static_cast<size_t>(v - nt - 1)]; };
    for (int j = 0; j < next; ++j) {
        // The root's slot holds a node count, not an ancestor, so it is filled after the loop.
        if (j == nt || (j < nt && !tree[j])) continue;
        out[static_cast<size_t>(map(j))] = static_cast<short>(map(tree[j]));
    }
    out[static_cast<size_t>(nt)] = static_cast<short>(next);
    return out;
}

std::string TreeTest::run(const std::string& text)
{
    return captured([&] { vukpivot(text.c_str()); });
}

std::vector<short> TreeTest::tree_of(int index)
{
    short* t = mem_tree[index];
    return std::vector<short>(t, t + t[nt]);
}
