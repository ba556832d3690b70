// "resample" against an independent computation on 7 taxa. The test draws
// each replication's weights itself from the same random stream (the seed of
// each replication by the program's seed rule, the resampling written here
// from its definition), finds every shortest tree of the reweighted data by
// enumerating all trees, collapses each by the default rule (a branch goes
// when removing it costs nothing: its minimum length is 0), and takes their
// strict consensus. The consensus of every replication, the frequency and GC
// trees with their values, and the frequency slopes must agree.
#include "strategy/strategy_support.h"
#include "consensus/resample.h"
#include "data/data.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int TAXA = 7;
constexpr int CHARS = 14;
using cluster = uint32_t;  // taxa below a node, bit t for taxon t (never taxon 0, the outgroup)

// Characters evolved on a random tree (3 states, some missing cells), so that
// groups get intermediate support.
matrix_t evolved_matrix(std::mt19937& rng)
{
    matrix_t m;
    m.taxa = TAXA;
    m.chars = CHARS;
    m.sets.assign(TAXA, std::vector<uint32_t>(CHARS));
    // a random rooted tree by joining pairs of a pool
    std::vector<int> parent(2 * TAXA - 1, -1), pool;
    for (int t = 0; t < TAXA; ++t) pool.push_back(t);
    for (int next = TAXA; pool.size() > 1; ++next) {
        for (int k = 0; k < 2; ++k) {
            size_t i = rng() % pool.size();
            parent[static_cast<size_t>(pool[i])] = next;
            pool.erase(pool.begin() + static_cast<long>(i));
        }
        pool.push_back(next);
    }
    for (int c = 0; c < CHARS; ++c) {
        std::vector<int> state(2 * TAXA - 1, 0);
        for (int v = 2 * TAXA - 3; v >= 0; --v) {
            int s = state[static_cast<size_t>(parent[static_cast<size_t>(v)])];
            if (rng() % 100 < 30) s = (s + 1 + static_cast<int>(rng() % 2)) % 3;
            state[static_cast<size_t>(v)] = s;
        }
        for (int t = 0; t < TAXA; ++t)
            m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)] =
                rng() % 15 ? 1u << state[static_cast<size_t>(t)] : 0xfu;
    }
    return m;
}

// Weighted length of a tree given as parents (any node may have several
// children; root at taxon 0), by per-character dynamic programming.
int weighted_length(const matrix_t& m, const std::vector<int>& w, const std::vector<int>& parent)
{
    tree_walk walk(parent);
    int total = 0;
    std::vector<std::array<int, 4>> cost(parent.size());
    for (int c = 0; c < m.chars; ++c) {
        if (!w[static_cast<size_t>(c)]) continue;
        for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
            size_t v = static_cast<size_t>(*it);
            for (int s = 0; s < 4; ++s) {
                int x = 0;
                if (v < static_cast<size_t>(m.taxa) && !(m.sets[v][static_cast<size_t>(c)] >> s & 1)) x = INT_MAX / 4;
                for (int k : walk.kids[v]) {
                    int best = INT_MAX / 4;
                    for (int u = 0; u < 4; ++u) best = std::min(best, cost[static_cast<size_t>(k)][static_cast<size_t>(u)] + (u != s));
                    x += best;
                }
                cost[v][static_cast<size_t>(s)] = std::min(x, INT_MAX / 4);
            }
        }
        const auto& r = cost[static_cast<size_t>(walk.root)];
        total += w[static_cast<size_t>(c)] * *std::min_element(r.begin(), r.end());
    }
    return total;
}

// Clusters of the internal nodes of a tree given as parents.
std::map<int, cluster> node_clusters(const std::vector<int>& parent, int taxa)
{
    std::map<int, cluster> out;
    for (int t = 1; t < taxa; ++t)
        for (int v = parent[static_cast<size_t>(t)]; v >= taxa; v = parent[static_cast<size_t>(v)]) out[v] |= 1u << t;
    return out;
}

// Every shortest tree of the weighted data, collapsed by the default rule;
// returns the clusters common to all of them.
std::set<cluster> strict_of_shortest(const matrix_t& m, const std::vector<int>& w)
{
    std::vector<std::vector<int>> best_trees;
    int best = INT_MAX;
    std::vector<int> parent(2 * TAXA - 2, -2);
    std::function<void(int, int)> add = [&](int k, int next) {
        int len = weighted_length(m, w, parent);
        if (len > best) return;  // adding taxa never shortens a tree
        if (k == TAXA) {
            if (len < best) best_trees.clear();
            best = len;
            best_trees.push_back(parent);
            return;
        }
        for (int v = 1; v < next; ++v) {
            if (parent[static_cast<size_t>(v)] < 0) continue;
            int above = parent[static_cast<size_t>(v)];
            parent[static_cast<size_t>(next)] = above;
            parent[static_cast<size_t>(v)] = next;
            parent[static_cast<size_t>(k)] = next;
            add(k + 1, next + 1);
            parent[static_cast<size_t>(v)] = above;
            parent[static_cast<size_t>(next)] = -2;
            parent[static_cast<size_t>(k)] = -2;
        }
    };
    parent[0] = -1;
    parent[TAXA] = 0;
    parent[1] = parent[2] = TAXA;
    add(3, TAXA + 1);
    std::set<cluster> common;
    bool first = true;
    for (const auto& tree : best_trees) {
        std::set<cluster> kept;
        for (auto [v, set] : node_clusters(tree, TAXA)) {
            int above = tree[static_cast<size_t>(v)];
            if (above >= TAXA) {
                // the branch to an internal ancestor stays when removing it costs steps
                std::vector<int> contracted = tree;
                for (auto& p : contracted)
                    if (p == v) p = above;
                contracted[static_cast<size_t>(v)] = -2;
                if (weighted_length(m, w, contracted) == best) continue;
            }
            kept.insert(set);
        }
        if (first) common = kept;
        else {
            std::set<cluster> both;
            std::set_intersection(common.begin(), common.end(), kept.begin(), kept.end(), std::inserter(both, both.end()));
            common = both;
        }
        first = false;
    }
    return common;
}

// Clusters of the internal nodes (root excluded) of a tree in memory, by node.
std::map<int, cluster> clusters_in_memory(const short* tree)
{
    std::map<int, cluster> out;
    for (int t = 1; t < nt; ++t)
        for (int v = tree[t]; v != nt; v = tree[v]) out[v] |= 1u << t;
    return out;
}

std::set<cluster> cluster_set(const short* tree)
{
    std::set<cluster> out;
    for (auto [v, set] : clusters_in_memory(tree)) out.insert(set);
    return out;
}

// One replication as the test draws it: the weights, and the characters
// changed and left unchanged.
struct replication {
    std::vector<int> weights;
    int changed = 0, unchanged = 0;
};

// The weights of each replication, from the program's seeds and this test's
// own resamplers: kind 0 symmetric, 1 jackknife, 3 standard bootstrap.
std::vector<replication> draw_weights(int kind, int p, int reps)
{
    std::vector<replication> out;
    int user_seed = ranseed;
    std::vector<uint32_t> seeds(static_cast<size_t>(reps + 1));
    seeds[0] = jak_first_seed();
    for (int i = 0; i < reps; ++i) {
        jak_next_seed(seeds.data(), i);
        replication r;
        r.weights.assign(CHARS, 1);
        if (kind == 1) {
            for (int c = 0; c < CHARS; ++c) {
                bool gone = riduda_rand() % 100 < p;
                if (gone) r.weights[static_cast<size_t>(c)] = 0;
                ++(gone ? r.changed : r.unchanged);
            }
        } else if (kind == 0) {
            for (int c = 0; c < CHARS; ++c) {
                if (riduda_rand() % 100 <= 100 - 2 * p) {
                    ++r.unchanged;
                    continue;
                }
                ++r.changed;
                r.weights[static_cast<size_t>(c)] = riduda_rand() % 100 < 50 ? 2 : 0;
            }
        } else {
            std::vector<int> drawn(CHARS, 0);
            for (int d = 0; d < CHARS; ++d) ++drawn[static_cast<size_t>(riduda_rand() % CHARS)];
            r.weights = drawn;
        }
        out.push_back(r);
    }
    ranseed = user_seed;
    return out;
}

struct ResampleOracleTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

const char* const kind_word[4] = {"sym", "jak", "poisson", "boot"};
// Each replication keeps every shortest tree (all trees generated, the best
// kept), so that its consensus is exact; the searches are tested on their own.
const char* const block = "[alltrees; best;]";

}  // namespace

// Every replication's consensus equals the strict consensus of all shortest
// trees of its weights; the frequency and GC trees hold exactly the groups
// with more than half the replications and with more replications than any
// contradicting group, valued as counts x 100 / replications.
TEST_F(ResampleOracleTest, FrequenciesAndGcMatchExhaustiveSearchesOfEachReplication)
{
    std::mt19937 rng(8086);
    const int reps = 12;
    const int kinds[3] = {1, 0, 3};
    for (int round = 0; round < 3; ++round) {
        matrix_t m = evolved_matrix(rng);
        int kind = kinds[round];
        int p = kind == 1 ? 40 : 30;
        run(xread_text(m) + "rseed 7; hold 2000;");
        std::vector<replication> drawn = draw_weights(kind, p, reps);
        std::vector<std::set<cluster>> expect;
        for (const auto& r : drawn) expect.push_back(strict_of_shortest(m, r.weights));
        char options[160];
        if (kind == 3) snprintf(options, sizeof options, "resample boot replications %i ", reps);
        else snprintf(options, sizeof options, "resample %s probability %i replications %i ", kind_word[kind], p, reps);
        std::string out = run(std::string(options) + "frequency nogc savetrees " + block + ";");
        ASSERT_EQ(trees_in_mem, reps + 1) << out;
        std::map<cluster, int> count;
        for (int i = 0; i < reps; ++i) {
            EXPECT_EQ(expect[static_cast<size_t>(i)], cluster_set(mem_tree[i + 1]))
                << kind_word[kind] << " round " << round << " replication " << i << "\n" << xread_text(m);
            for (cluster g : expect[static_cast<size_t>(i)]) ++count[g];
        }
        // the frequency tree: groups in more than half the replications
        std::set<cluster> majority;
        for (auto [g, n] : count)
            if (n * 2 > reps) majority.insert(g);
        EXPECT_EQ(majority, cluster_set(mem_tree[0])) << kind_word[kind] << " round " << round;
        double sum = 0;
        for (auto [v, g] : clusters_in_memory(mem_tree[0])) {
            EXPECT_EQ(std::to_string(count[g] * 100 / reps), nodmsg[v]) << "group " << g;
            sum += count[g] * 100.0 / reps;
        }
        EXPECT_NEAR(sum / (TAXA - 2), jaksumtotfreq, 1e-9);

        // the GC tree: replications holding a group less those of its most frequent contradictor
        out = run(std::string(options) + "nofrequency gc nosavetrees " + block + ";");
        ASSERT_EQ(trees_in_mem, 1) << out;
        std::map<cluster, int> gc;
        for (auto [g, n] : count) {
            int contra = 0;
            for (auto [h, k] : count)
                if ((g & h) && (g & ~h) && (h & ~g)) contra = std::max(contra, k);
            if (n - contra >= 1) gc[g] = n - contra;
        }
        std::set<cluster> gc_groups;
        for (auto [g, v] : gc) gc_groups.insert(g);
        EXPECT_EQ(gc_groups, cluster_set(mem_tree[0])) << kind_word[kind] << " round " << round;
        for (auto [v, g] : clusters_in_memory(mem_tree[0]))
            EXPECT_EQ(std::to_string(gc[g] * 100 / reps), nodmsg[v]) << "GC of group " << g;
        TearDown();
        SetUp();
    }
}

// The frequency slopes from their definition: at P - 1, P and P + 1 every
// tree weighs the likelihood ratio of its pattern of changes, the reference
// tree counting as a replication without changes; a group's frequency is the
// weight of the trees holding it over the total (0 when every replication
// holds it or none does); a group with a positive slope and a frequency below
// one half at P is collapsed.
TEST_F(ResampleOracleTest, SlopesFollowTheirDefinitionOnExhaustiveReplications)
{
    std::mt19937 rng(4711);
    const int reps = 12;
    for (int round = 0; round < 2; ++round) {
        matrix_t m = evolved_matrix(rng);
        int kind = round ? 0 : 1;
        int P = kind ? 36 : 25;
        run(xread_text(m) + "rseed 3; hold 2000; mult=rep 5 ho 1;");
        ASSERT_GE(trees_in_mem, 1);
        std::vector<short> reference(mem_tree[0], mem_tree[0] + nodz);
        std::vector<replication> drawn = draw_weights(kind, P, reps);
        std::vector<std::set<cluster>> held;
        for (const auto& r : drawn) held.push_back(strict_of_shortest(m, r.weights));
        char options[160];
        snprintf(options, sizeof options, "resample %s probability %i replications %i slope nofrequency nogc fromtree 0 %s;",
                 kind_word[kind], P, reps, block);
        std::string out = run(options);
        ASSERT_EQ(trees_in_mem, 1) << out;

        const double p0 = P / 100.0, q0 = (100 - 2 * P) / 100.0;
        const double px[3] = {(P - 0.5) / 100, p0, (P + 0.5) / 100};
        const double qx[3] = {(101 - 2 * P) / 100.0, q0, (99 - 2 * P) / 100.0};
        auto weight = [&](int c, int u, int x) { return std::pow(px[x] / p0, c) * std::pow(qx[x] / q0, u); };
        std::map<cluster, double> slope;
        std::set<cluster> kept;
        for (auto [v, g] : clusters_in_memory(reference.data())) {
            int holders = 0;
            double in[3], all[3];
            for (int x = 0; x < 3; ++x) in[x] = all[x] = weight(0, CHARS, x);  // the reference holds g
            for (int i = 0; i < reps; ++i) {
                bool holds = held[static_cast<size_t>(i)].count(g) > 0;
                holders += holds;
                for (int x = 0; x < 3; ++x) {
                    double w = weight(drawn[static_cast<size_t>(i)].changed, drawn[static_cast<size_t>(i)].unchanged, x);
                    all[x] += w;
                    if (holds) in[x] += w;
                }
            }
            double f[3] = {0, 0, 0};
            if (holders > 0 && holders < reps)
                for (int x = 0; x < 3; ++x) f[x] = in[x] / all[x];
            slope[g] = (f[2] - f[0]) / 0.01;
            if (slope[g] <= 0 || f[1] >= 0.5) kept.insert(g);
        }
        EXPECT_EQ(kept, cluster_set(mem_tree[0])) << out;
        for (auto [v, g] : clusters_in_memory(mem_tree[0]))
            EXPECT_NEAR(slope[g], atof(nodmsg[v]), 0.005 + 1e-9) << "group " << g << "\n" << out;
        TearDown();
        SetUp();
    }
}
