// The rearrangement loops against brute force: on small random trees the
// distinct trees that "sprit" and "tbrit" offer their block are exactly the
// SPR and TBR neighbours computed here on taxon sets (clip a clade, re-root
// it, regraft it on every branch of the rest); "bandb" offers every tree of
// the stepwise addition, counted and compared with an enumeration written
// here, with and without "cutbranch" and "endbranch".
#include "shell/loop.h"
#include "support.h"
#include "data/data_state.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <bit>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using clades = std::vector<uint32_t>;     // sorted taxon sets of the internal nodes below the root

std::string run(const std::string& text)
{
    return captured([&] { vukpivot(text.c_str()); });
}

std::string matrix(int taxa)
{
    std::string m = "xread 1 " + std::to_string(taxa);
    for (int t = 0; t < taxa; ++t) m += " t" + std::to_string(t) + " " + std::to_string(t % 2);
    return m + " ; ";
}

// A random tree of the taxa 1..n-1 below the outgroup 0; with polytomies,
// some joins take three subtrees.
std::string random_tree(int n, std::mt19937& rng, bool polytomies)
{
    std::vector<std::string> parts;
    for (int t = 1; t < n; ++t) parts.push_back(std::to_string(t));
    while (parts.size() > 1) {
        size_t take = polytomies && parts.size() > 2 && rng() % 3 == 0 ? 3 : 2;
        std::string joined = "(";
        for (size_t i = 0; i < take; ++i) {
            size_t k = rng() % parts.size();
            joined += parts[k] + " ";
            parts.erase(parts.begin() + static_cast<long>(k));
        }
        parts.push_back(joined + ")");
    }
    return "(0 " + parts[0] + ")";
}

// The taxon sets of the internal nodes of a tree of the buffer.
clades clades_of(const short* tree)
{
    std::vector<uint32_t> set(static_cast<size_t>(tree[nt]), 0);
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        for (int v = tree[t]; v != nt; v = tree[v]) set[static_cast<size_t>(v)] |= 1u << t;
    }
    clades out;
    for (int v = nt + 1; v < tree[nt]; ++v)
        if (set[static_cast<size_t>(v)]) out.push_back(set[static_cast<size_t>(v)]);
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the sets of two taxa or more below the whole set, sorted, once each.
clades normal(std::set<uint32_t> s, uint32_t all)
{
    clades out;
    for (uint32_t c : s)
        if (std::popcount(c) >= 2 && c != all) out.push_back(c);
    return out;
}

// The neighbours of a tree given by its clades: every clade X (with its
// taxa, all singletons included) other than the outgroup is clipped,
// re-rooted on the branch above each Y inside it (tbr; spr: Y = X only) and
// regrafted above every set D of what remains, except the rest's root, the
// outgroup and the place above the clip's own ancestor when that stays a node.
std::set<clades> neighbours(const clades& tree, int n, bool tbr)
{
    uint32_t all = (1u << n) - 1;
    std::set<uint32_t> full(tree.begin(), tree.end());
    for (int t = 0; t < n; ++t) full.insert(1u << t);
    full.insert(all);
    std::set<clades> found;
    for (uint32_t x : full) {
        if (x == all || x == 1u) continue;
        uint32_t parent = all;
        for (uint32_t c : full)
            if ((c & x) == x && c != x && std::popcount(c) < std::popcount(parent)) parent = c;
        std::set<uint32_t> rest;
        for (uint32_t c : full)
            if ((c & x) != c) rest.insert(c & ~x);
        std::vector<uint32_t> inner;
        for (uint32_t c : full)
            if ((c & x) == c && c != x) inner.push_back(c);
        std::vector<uint32_t> roots{x};
        if (tbr) roots.insert(roots.end(), inner.begin(), inner.end());
        for (uint32_t y : roots) {
            std::set<uint32_t> clipped{x};
            for (uint32_t c : inner) {
                if (y == x || (c & y) == c || !(c & y)) clipped.insert(c);
                else if ((c & y) == y) clipped.insert(x & ~c);
            }
            if (y != x) {
                clipped.insert(y);
                clipped.insert(x & ~y);
            }
            for (uint32_t d : rest) {
                if (d == (all & ~x) || d == 1u) continue;
                if (d == (parent & ~x) && !full.count(d)) continue;
                std::set<uint32_t> s = clipped;
                for (uint32_t c : rest) s.insert(c != d && (c & d) == d ? c | x : c);
                s.insert(d | x);
                found.insert(normal(s, all));
            }
        }
    }
    found.erase(tree);
    return found;
}

struct SwapLoopTest : ShellTest {};

TEST_F(SwapLoopTest, SprAndTbrVisitTheNeighboursOfRandomTrees)
{
    std::mt19937 rng(38);
    for (int round = 0; round < 24; ++round) {
        int n = 5 + round % 4;
        bool tbr = round % 2;
        std::string tree = random_tree(n, rng, round % 3 == 2);
        SCOPED_TRACE(tree + (tbr ? " tbrit" : " sprit"));
        reset_program_state();
        std::string said = run(matrix(n) + "hold 5000 ; tread " + tree + " ; macro= ; var: k ; set k 0 ; " +
                               (tbr ? "tbrit" : "sprit") + " 0 set k ++ ; copytree 0 ; stop tplot *0 ;");
        ASSERT_NE(said.find("swappings done"), std::string::npos) << said;
        clades base = clades_of(mem_tree[0]);
        std::set<clades> visited;
        for (int i = 1; i < trees_in_mem; ++i) {
            clades c = clades_of(mem_tree[i]);
            EXPECT_NE(c, base) << "the block saw the tree itself";
            visited.insert(c);
        }
        EXPECT_EQ(visited, neighbours(base, n, tbr));
        // every run is counted, and the tree is back when the loop ends
        std::string count = "Finished swapping (";
        count.append(std::to_string(trees_in_mem - 1)).append(" swappings done)");
        EXPECT_NE(said.find(count), std::string::npos);
        EXPECT_EQ(clades_of(mem_tree[0]), base);
    }
}

// The trees of the stepwise addition of taxa 0..n-1 (the outgroup first),
// each taxon on every branch of the ingroup, depth first; a tree at which
// cut returns true is not extended. Gives the trees in order.
void additions(const std::set<uint32_t>& tree, int k, int n, const std::function<bool(const std::set<uint32_t>&)>& cut,
               std::vector<std::set<uint32_t>>& out)
{
    if (k == n) return;
    uint32_t all = (1u << (k)) - 1, t = 1u << k;
    for (uint32_t d : tree) {
        if (d == 1u || d == all) continue;
        std::set<uint32_t> s;
        for (uint32_t c : tree) s.insert(c != d && (c & d) == d ? c | t : c);
        s.insert(d | t);
        s.insert(t);
        out.push_back(s);
        if (!cut(s)) additions(s, k + 1, n, cut, out);
    }
}

TEST_F(SwapLoopTest, BandbOffersEveryTreeOfTheStepwiseAddition)
{
    struct variant {
        const char* block;                    // the block of "bandb"
        int cut_at;                           // cutbranch on trees of this many taxa (0: never)
    };
    const variant variants[] = {{"", 0}, {"if (bbtax == 5) cutbranch ; end", 5}, {"if (bbtax == 4) cutbranch ; end", 4}};
    for (int n = 5; n <= 8; ++n) {
        for (const variant& v : variants) {
            if (n == 8 && v.cut_at == 0) continue;
            SCOPED_TRACE(std::to_string(n) + " taxa, " + v.block);
            reset_program_state();
            std::string said = run(matrix(n) + "hold 12000 ; macro= ; bandb copytree 0 ; " + v.block + " stop");
            ASSERT_NE(said.find("Finished generating trees"), std::string::npos) << said;
            std::set<uint32_t> start{1u, 2u, 4u, 6u, 7u};
            std::vector<std::set<uint32_t>> trees;
            additions(start, 3, n, [&](const std::set<uint32_t>& s) { return v.cut_at && std::popcount(*s.rbegin()) == v.cut_at; },
                      trees);
            std::vector<clades> expected, seen;
            for (const std::set<uint32_t>& s : trees) expected.push_back(normal(s, *s.rbegin()));
            // one copy per run, after the slot of the generated trees
            for (int i = 1; i < trees_in_mem; ++i) seen.push_back(clades_of(mem_tree[i]));
            std::sort(expected.begin(), expected.end());
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, expected);
            EXPECT_EQ(mem_tree[0][nt], nt + 1) << "the bush of the active taxa ends the generation";
        }
    }
    // 5 taxa with nothing cut: 3 trees of four taxa and 15 of five
    reset_program_state();
    std::string said = run(matrix(5) + "macro= ; var: k ; set k 0 ; bandb set k ++ ; if ('k' == 2) endbranch ; end stop var k ;");
    EXPECT_NE(said.find("Var. 0 k: 2"), std::string::npos) << said;
}

}  // namespace
