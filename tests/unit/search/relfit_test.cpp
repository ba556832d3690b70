// Relative fit difference of a move under standard weights against the one
// computed from scratch: the lengths of every search character (an additive
// character is one per binary field) on the tree before and after the move,
// written here as a plain per-character optimization.
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/relfit.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/pack/clusters.h"
#include "search/swap/surgery.h"
#include "search_support.h"
#include "trees/treemodel.h"
#include <functional>
#include <random>
#include <cstdio>

namespace {

class RelfitTest : public SearchTest {
  public:
    void TearDown() override
    {
        suboptimal = relative_suboptimal = 0;
        sch_tbring = 0;
        SearchTest::TearDown();
    }
};

// Taxon c (with its ancestor) moved onto the branch above x.
std::vector<short> moved(std::vector<short> tree, int c, int x)
{
    int a = tree[static_cast<size_t>(c)];
    int g = tree[static_cast<size_t>(a)];
    for (int v = 0; v < nodz; ++v)
        if (v != c && v != a && tree[static_cast<size_t>(v)] == a) tree[static_cast<size_t>(v)] = static_cast<short>(g);
    tree[static_cast<size_t>(a)] = tree[static_cast<size_t>(x)];
    tree[static_cast<size_t>(x)] = static_cast<short>(a);
    return tree;
}

// Fitch steps of one binary field of an additive character: the cells of
// states below the threshold against those at or above it.
long threshold_steps(const std::vector<short>& tree, int c, int k)
{
    std::vector<uint32_t> set(static_cast<size_t>(nodz + 1), 0);
    std::vector<std::vector<int>> kids(static_cast<size_t>(nodz + 1));
    for (int v = 0; v < nodz; ++v)
        if (v != nt) kids[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
    long steps = 0;
    std::function<uint32_t(int)> down = [&](int v) -> uint32_t {
        if (v < nt) {
            uint32_t cell = matrix4[v][c];
            if (cell == TMISS) return 3;
            return (cell & ((1u << k) - 1) ? 1u : 0u) | (cell >> k ? 2u : 0u);
        }
        uint32_t a = down(kids[static_cast<size_t>(v)][0]), b = down(kids[static_cast<size_t>(v)][1]);
        if (a & b) return a & b;
        ++steps;
        return a | b;
    };
    down(nt);
    return steps;
}

// Weighted length rise (W) and fall (B) of the move, per search character:
// an additive character counts each of its binary fields on its own.
void rise_and_fall(const std::vector<short>& before, const std::vector<short>& after, double& W, double& B)
{
    W = B = 0;
    auto add = [&W, &B](double d) {
        if (d > 0) W += d;
        else B -= d;
    };
    for (int k = 0; k < nc; ++k) {
        const charcode_rec& r = charcodes[k];
        if (!r.additive) {
            add(static_cast<double>(reference_char_steps(after, k) - reference_char_steps(before, k)) * r.weight);
            continue;
        }
        for (int t = 1; t < 32 && (r.present >> t); ++t)
            add(static_cast<double>(threshold_steps(after, k, t) - threshold_steps(before, k, t)) * r.weight);
    }
}

bool inside(const std::vector<short>& tree, int v, int c)
{
    for (; v != nt; v = tree[static_cast<size_t>(v)])
        if (v == c) return true;
    return false;
}

}  // namespace

// Every move of a clipped subtree (at its own rooting) to every branch: the
// value the relative fit difference gives is (W - B) / W, or -(B - W) / B,
// with W and B the weighted length rises and falls of the characters.
TEST_F(RelfitTest, MovesAgainstLengthsFromScratch)
{
    int checked = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        random_matrix(seed, 8 + static_cast<int>(seed % 7), 12 + static_cast<int>(seed % 9), cells, specs,
                      seed % 2 == 0, true);
        std::mt19937 rng(seed);
        // continuous characters out (their gaps count in whole units), and asymmetric
        // step matrices (their rerootings are priced apart)
        for (size_t c = 0; c < specs.size(); ++c) {
            if (!specs[c].cont && !specs[c].asym) continue;
            specs[c] = test_char{};
            for (auto& row : cells) row[c] = 1u << (rng() % 3);
        }
        build(cells, specs);
        do_full_pack(0, 1);
        suboptimal = 1;
        relative_suboptimal = 0.5;
        std::vector<short> tree = random_tree(seed + 40);
        for (int c = 1; c < hinod; ++c) {
            if (c == ntax || tree[static_cast<size_t>(c)] == ntax) continue;
            std::vector<short> work = tree;
            sch_curtree = work.data();
            sch_tbring = 1;
            schoptimize(work.data(), sch_all_sets);
            int s = sis[c];
            clip_subtree(work.data(), c);
            int roots = 0, dests = 0;
            reassign_clusters(c, s, &roots, &dests);
            reoptimize_after_move(s, c);
            if (s == 0) init_root_cluster_sets();
            int r = c < ntax ? c : rig[c];
            ichk.insert_set = c < ntax ? pem[c].down : pem[lef[c]].up;
            ichk.target_set = pem[s].up;
            clip_cost(c, s);
            ichk.insert_set = c < ntax ? pem[c].down : pem[lef[c]].up;
            ichk.bound = NO_BOUND;
            fill_onclip_diff(c, s);
            for (int x = 0; x < hinod; ++x) {
                if (x == ntax || inside(tree, x, c) || x == tree[static_cast<size_t>(c)]) continue;
                ichk.insert_set = pem[r].up;
                double value = relative_fit_difference(r, x);
                std::vector<short> after = moved(tree, c, x);
                double W, B;
                rise_and_fall(tree, after, W, B);
                double expected = W > B ? (W - B) / W : B == 0 ? 0 : -(B - W) / B;
                EXPECT_NEAR(value, expected, 1e-12) << "seed " << seed << " clip " << c << " to " << x;
                ++checked;
            }
        }
        sch_tbring = 0;
    }
    EXPECT_GT(checked, 500);
}

namespace {

// The roles of characters under extended implied weighting in the test below.
enum class role { plain, set_a, set_b, constant, own_k };

struct extended_model {
    std::vector<role> roles;
    double K = 3, E = 2, X = 1.5, k = 6;

    // Homoplasy of character c on a tree: steps (step matrices: cost) above
    // the minimum; continuous characters in whole units.
    static double homoplasy(const std::vector<short>& tree, int c)
    {
        const charcode_rec& r = charcodes[c];
        long s = reference_char_steps(tree, c);
        if (r.cont) return s / 1000.0 - r.contmin;
        return static_cast<double>(s - r.minsteps);
    }
    double concave(double h, double kk) const { return h > 0 ? (kk + 1) / (K + 1) * h / (h + kk) : 0; }
    double constant_step() const { return X * ((E + 1) / (E + 1 + K) - E / (E + K)); }

    // What each character is worth on the tree: its fit, or for a member of a
    // weighting set its share of the set's score.
    std::vector<double> worth(const std::vector<short>& tree) const
    {
        std::vector<double> value(static_cast<size_t>(nc), 0), h(static_cast<size_t>(nc), 0);
        double H[2] = {0, 0}, N[2] = {0, 0};
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            double x = h[static_cast<size_t>(c)] = homoplasy(tree, c);
            role k_role = roles[static_cast<size_t>(c)];
            double unit = r.sankoff && !r.cont ? r.mincost : 1;
            double& v = value[static_cast<size_t>(c)];
            if (k_role == role::set_a || k_role == role::set_b) {
                int s = k_role == role::set_a ? 0 : 1;
                H[s] += x * r.weight;
                N[s] += r.weight;
            } else if (k_role == role::constant) v = constant_step() * x * r.weight;
            else v = concave(x / unit, k_role == role::own_k ? k : K) * r.weight;
        }
        for (int c = 0; c < nc; ++c) {
            role k_role = roles[static_cast<size_t>(c)];
            if (k_role != role::set_a && k_role != role::set_b) continue;
            int s = k_role == role::set_a ? 0 : 1;
            double q = H[s] / N[s], score = N[s] * q / (q + K);
            value[static_cast<size_t>(c)] = H[s] > 0 ? score * h[static_cast<size_t>(c)] * charcodes[c].weight / H[s] : 0;
        }
        return value;
    }
};

std::string char_list(const std::vector<role>& roles, role which)
{
    std::string text;
    for (size_t c = 0; c < roles.size(); ++c)
        if (roles[c] == which) {
            text += ' ';
            text += std::to_string(c);
        }
    return text;
}

}  // namespace

// Extended implied weighting: two weighting sets, constant-weight characters
// and characters with their own concavity, among Fitch, step-matrix and
// continuous characters. Every move of a clipped subtree to every branch
// gives the relative fit difference of the whole-tree fits (the members of a
// set by their shares of its score) of the trees before and after the move.
TEST_F(RelfitTest, ExtendedImpliedWeightingAgainstSetSharesFromScratch)
{
    int checked = 0, with_sets = 0;
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        random_matrix(seed, 8 + static_cast<int>(seed % 5), 14 + static_cast<int>(seed % 7), cells, specs, true, true);
        std::mt19937 rng(seed);
        extended_model model;
        model.K = 2 + seed % 4;
        for (size_t c = 0; c < specs.size(); ++c) {
            // additive characters are fitted by their binary fields, asymmetric
            // step matrices by their rerootings: both out
            if (specs[c].asym) {
                specs[c] = test_char{};
                for (auto& row : cells) row[c] = 1u << (rng() % 3);
            }
            specs[c].additive = false;
            model.roles.push_back(static_cast<role>(rng() % 5));
        }
        dozolf = 1;
        konk = model.K;
        build(cells, specs);
        std::string text;
        const std::pair<role, const char*> forms[] = {
            {role::set_a, "xzolf [%s;"}, {role::set_b, "xzolf [%s;"}, {role::constant, "xzolf / 2 x 1.5%s;"}, {role::own_k, "xzolf (%s / 6;"}};
        for (const auto& [which, form] : forms) {
            std::string list = char_list(model.roles, which);
            if (list.empty()) continue;
            char line[400];
            snprintf(line, sizeof line, form, list.c_str());
            text += line;
        }
        text += "xzolf =;";
        std::string out = captured([&] { vukpivot(text.c_str()); });
        ASSERT_TRUE(xdozolf_stat) << text << out;
        do_full_pack(0, 1);
        suboptimal = 1;
        relative_suboptimal = 0.5;
        std::vector<short> tree = random_tree(seed + 40);
        std::vector<double> before = model.worth(tree);
        double total = 0;
        for (double v : before) total += v;
        std::vector<short> work = tree;
        sch_curtree = work.data();
        ASSERT_NEAR(schoptimize(work.data(), sch_all_sets), total, 1e-9) << "seed " << seed << "\n" << text;
        with_sets += xdozolf_numpacksets > 0;
        for (int c = 1; c < hinod; ++c) {
            if (c == ntax || tree[static_cast<size_t>(c)] == ntax) continue;
            work = tree;
            sch_curtree = work.data();
            sch_tbring = 1;
            schoptimize(work.data(), sch_all_sets);
            store_pre_clip_fits();
            int s = sis[c];
            clip_subtree(work.data(), c);
            int roots = 0, dests = 0;
            reassign_clusters(c, s, &roots, &dests);
            reoptimize_after_move(s, c);
            if (s == 0) init_root_cluster_sets();
            int r = c < ntax ? c : rig[c];
            ichk.insert_set = c < ntax ? pem[c].down : pem[lef[c]].up;
            ichk.target_set = pem[s].up;
            best_insert_cost = clip_cost(c, s);
            ichk.bound = NO_BOUND;
            fill_onclip_diff(c, s);
            for (int x = 0; x < hinod; ++x) {
                if (x == ntax || inside(tree, x, c) || x == tree[static_cast<size_t>(c)]) continue;
                ichk.insert_set = pem[r].up;
                double value = relative_fit_difference(r, x);
                std::vector<double> after = model.worth(moved(tree, c, x));
                double W = 0, B = 0;
                for (size_t k = 0; k < after.size(); ++k) {
                    double d = after[k] - before[k];
                    if (d > 1e-12) W += d;
                    if (d < -1e-12) B -= d;
                }
                if (W < 1e-9 && B < 1e-9) {
                    EXPECT_LE(value, 1e-9) << "seed " << seed << " clip " << c << " to " << x;
                    continue;
                }
                double expected = W > B ? (W - B) / W : -(B - W) / B;
                EXPECT_NEAR(value, expected, 1e-7) << "seed " << seed << " clip " << c << " to " << x << "\n" << text;
                ++checked;
            }
        }
        sch_tbring = 0;
        TearDown();
        SetUp();
    }
    EXPECT_GT(checked, 500);
    EXPECT_GE(with_sets, 8);
}
