// The Jukes-Cantor command "lik" against an independent optimization: a plain
// pruning over the unrooted tree (an edge list, four states, every vector
// normalised and its logarithm summed), with each branch length optimized in
// turn by golden section until nothing moves, from several starting points.
// On small DNA matrices simulated on random trees the command must reach that
// optimum within the tolerances below and print the value of its own last
// pass. (Large trees are the engine's test, likengine_test.cpp.)
#include "support.h"
#include "criteria/lik_state.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double LIK_TOLERANCE = 0.1;        // log units above the reference optimum, ten passes
constexpr double LIK_TOLERANCE_LONG = 0.002;  // the same with sixty passes
constexpr double LIK_SETTLED = 0.01;          // above the optimum at most, when no note says a run stopped short
constexpr double LDELTA = 0.0001;             // the default "lset ldelta"

struct edge {
    int a, b;
};

// An unrooted binary tree: taxa 0..n-1, internal nodes n.., and its text
// for "tread" (rooted at the node next to taxon 0).
struct utree {
    int taxa = 0;
    std::vector<edge> edges;
    std::string text;
};

// A random tree by stepwise addition of taxa onto random edges.
utree random_utree(std::mt19937& rng, int taxa)
{
    utree t;
    t.taxa = taxa;
    int next = taxa;
    int centre = next++;
    t.edges = {{centre, 0}, {centre, 1}, {centre, 2}};
    for (int x = 3; x < taxa; ++x) {
        size_t i = std::uniform_int_distribution<size_t>(0, t.edges.size() - 1)(rng);
        edge e = t.edges[i];
        int v = next++;
        t.edges[i] = {e.a, v};
        t.edges.push_back({v, e.b});
        t.edges.push_back({v, x});
    }
    // the text: below node v, coming from `from`
    std::function<std::string(int, int)> below = [&](int v, int from) -> std::string {
        if (v < taxa) return std::to_string(v);
        std::string s = "(";
        for (const edge& e : t.edges) {
            int w = e.a == v ? e.b : e.b == v ? e.a : -1;
            if (w < 0 || w == from) continue;
            if (s.size() > 1) s += ' ';
            s += below(w, v);
        }
        s += ')';
        return s;
    };
    int root = -1;  // the node next to taxon 0
    for (const edge& e : t.edges)
        if (e.b == 0) root = e.a;
    t.text = "(0 " + below(root, 0) + ")";
    return t;
}

// -ln L of sites (per taxon a bit set of A C G T, 15 for missing) on tree t
// with lengths len (one per edge): the pruning rooted at the centre node.
double neglog(const utree& t, const std::vector<std::vector<int>>& sites, const std::vector<double>& len)
{
    std::vector<std::vector<std::pair<int, int>>> adj(t.edges.size() + 2);
    for (size_t i = 0; i < t.edges.size(); ++i) {
        adj[static_cast<size_t>(t.edges[i].a)].push_back({t.edges[i].b, static_cast<int>(i)});
        adj[static_cast<size_t>(t.edges[i].b)].push_back({t.edges[i].a, static_cast<int>(i)});
    }
    double total = 0;
    for (const std::vector<int>& site : sites) {
        double logscale = 0;
        std::function<std::array<double, 4>(int, int)> down = [&](int v, int from) {
            std::array<double, 4> r{1, 1, 1, 1};
            if (v < t.taxa) {
                for (int j = 0; j < 4; ++j) r[static_cast<size_t>(j)] = site[static_cast<size_t>(v)] >> j & 1 ? 1.0 : 0.0;
                return r;
            }
            for (auto [w, ei] : adj[static_cast<size_t>(v)]) {
                if (w == from) continue;
                std::array<double, 4> kid = down(w, v);
                double e = std::exp(-len[static_cast<size_t>(ei)]);
                for (int j = 0; j < 4; ++j) {
                    double s = 0;
                    for (int i = 0; i < 4; ++i) s += (i == j ? 0.25 + 0.75 * e : 0.25 - 0.25 * e) * kid[static_cast<size_t>(i)];
                    r[static_cast<size_t>(j)] *= s;
                }
            }
            double high = std::max(std::max(r[0], r[1]), std::max(r[2], r[3]));
            for (double& x : r) x /= high;
            logscale += std::log(high);
            return r;
        };
        std::array<double, 4> r = down(t.edges[0].a, -1);
        total -= std::log((r[0] + r[1] + r[2] + r[3]) / 4) + logscale;
    }
    return total;
}

// The best -ln L over branch lengths: golden section on each length in turn
// (0 to 30, which the likelihood cannot tell from infinity), rounds until
// the value stops falling, from a few starting points.
double reference_optimum(const utree& t, const std::vector<std::vector<int>>& sites)
{
    double best = 1e300;
    const double starts[] = {0.1, 0.5};
    for (double start : starts) {
        std::vector<double> len(t.edges.size(), start);
        double v = neglog(t, sites, len), before = 1e300;
        for (int round = 0; round < 400 && before - v > 1e-11; ++round) {
            before = v;
            for (size_t i = 0; i < len.size(); ++i) {
                const double keep = len[i];
                auto f = [&](double x) {
                    len[i] = x;
                    return neglog(t, sites, len);
                };
                const double g = (std::sqrt(5.0) - 1) / 2;
                double a = 0, b = 30, c = b - g * (b - a), d = a + g * (b - a), fc = f(c), fd = f(d);
                while (b - a > 1e-7) {
                    if (fc < fd) {
                        b = d, d = c, fd = fc, c = b - g * (b - a), fc = f(c);
                    } else {
                        a = c, c = d, fc = fd, d = a + g * (b - a), fd = f(d);
                    }
                }
                len[i] = (a + b) / 2;
                double now = neglog(t, sites, len);
                if (now > v) len[i] = keep;
                else v = now;
            }
        }
        best = std::min(best, v);
    }
    return best;
}

// Sites simulated under Jukes-Cantor on tree t with random lengths.
std::vector<std::vector<int>> simulate(std::mt19937& rng, const utree& t, int nsites, double shortest, double longest)
{
    std::uniform_real_distribution<double> u(0, 1), l(shortest, longest);
    std::vector<double> len;
    for (size_t i = 0; i < t.edges.size(); ++i) len.push_back(l(rng));
    std::vector<std::vector<int>> sites;
    for (int s = 0; s < nsites; ++s) {
        std::vector<int> state(t.edges.size() + 2, -1);
        int root = t.edges[0].a;
        state[static_cast<size_t>(root)] = std::uniform_int_distribution<int>(0, 3)(rng);
        std::function<void(int, int)> walk = [&](int v, int from) {
            for (size_t i = 0; i < t.edges.size(); ++i) {
                const edge& e = t.edges[i];
                int w = e.a == v ? e.b : e.b == v ? e.a : -1;
                if (w < 0 || w == from) continue;
                int x = state[static_cast<size_t>(v)];
                if (u(rng) < 1 - std::exp(-len[i])) x = std::uniform_int_distribution<int>(0, 3)(rng);
                state[static_cast<size_t>(w)] = x;
                walk(w, v);
            }
        };
        walk(root, -1);
        std::vector<int> site;
        for (int x = 0; x < t.taxa; ++x) site.push_back(1 << state[static_cast<size_t>(x)]);
        sites.push_back(site);
    }
    return sites;
}

std::string dna_matrix(const utree& t, const std::vector<std::vector<int>>& sites)
{
    const char* symbol = "?ACMGRSVTWYHKDBN";
    char line[64];
    snprintf(line, sizeof line, "nstates dna; xread %zu %i\n", sites.size(), t.taxa);
    std::string s = line;
    for (int x = 0; x < t.taxa; ++x) {
        snprintf(line, sizeof line, "t%i ", x);
        s += line;
        for (const std::vector<int>& site : sites) {
            int v = site[static_cast<size_t>(x)];
            s += v == 15 ? '?' : symbol[v];
        }
        s += "\n";
    }
    return s + ";\ntread " + t.text + ";\n";
}

// How the passes of a run ended, from the pass lines of the report: whether
// one said STABILIZED, what the last pass gained, and whether the run noted
// that it stopped short of its optimum.
struct passes_seen {
    bool stabilized = false, noted = false;
    double last_gain = 0;
};

passes_seen read_passes(const std::string& out)
{
    passes_seen r;
    r.stabilized = out.find("STABILIZED") != std::string::npos;
    r.noted = out.find("not at its optimum (more passes with \"lset passes\")") != std::string::npos;
    size_t at = out.rfind(") LN ");
    double from = 0, to = 0;
    if (at != std::string::npos && sscanf(out.c_str() + at, ") LN %lf to %lf", &from, &to) == 2) r.last_gain = from - to;
    return r;
}

// A run stops short when its passes run out while the last still gains
// ldelta or more (the printed values have six decimals: a gain within their
// rounding of ldelta may go either way).
void expect_noted_when_short(const passes_seen& p)
{
    if (std::fabs(p.last_gain - LDELTA) < 2e-6) return;
    EXPECT_EQ(p.noted, !p.stabilized && p.last_gain >= LDELTA);
}

// The values of the "Ln lik (tree 0) = X" line and of the last pass line.
struct lik_output {
    double value = -1, last_pass = -1;
    bool nan = false;
};

lik_output read_output(const std::string& out)
{
    lik_output r;
    size_t at = out.rfind("Ln lik (tree 0) = ");
    if (at != std::string::npos) r.value = atof(out.c_str() + at + 18);
    size_t pass = out.rfind(" to ", at);
    if (pass != std::string::npos) r.last_pass = atof(out.c_str() + pass + 4);
    r.nan = out.find("nan") != std::string::npos || out.find("inf") != std::string::npos;
    return r;
}

struct JukesCantorLik : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

} // namespace

// A run that does not note that it stopped short of its optimum is within
// LIK_SETTLED of it, and the note comes exactly when the passes ran out with
// the last still gaining; ten passes leave several of these sets short.
// With the default ten passes the value stays within LIK_TOLERANCE of the
// optimum (once, a pass that lost left stale vectors behind and later passes
// climbed on them, ending well above it); with sixty passes within
// LIK_TOLERANCE_LONG. Either way the value reported is that of the last pass.
// The Mk optimizer ("mklik") on the same four-state data reaches the same
// optimum within LIK_TOLERANCE.
TEST_F(JukesCantorLik, ReachesTheOptimumOfAnIndependentOptimization)
{
    int noted = 0;
    for (int set = 0; set < 8; ++set) {
        std::mt19937 rng(static_cast<unsigned>(600 + set));
        utree t = random_utree(rng, 6 + set % 3);
        std::vector<std::vector<int>> sites = simulate(rng, t, 40 + 4 * set, 0.02, 0.5);
        std::string data = dna_matrix(t, sites);
        double want = reference_optimum(t, sites);
        for (bool long_run : {false, true}) {
            std::string out = run(data + "report=; rseed 1; " + (long_run ? "lset passes 10 60; " : "") + "lik 0;");
            lik_output got = read_output(out);
            SCOPED_TRACE("set " + std::to_string(set) + (long_run ? ", 60 passes\n" : "\n") + data + out);
            EXPECT_FALSE(got.nan);
            EXPECT_NEAR(got.value, got.last_pass, 1e-6);
            EXPECT_GE(got.value, want - 1e-5);
            EXPECT_LE(got.value, want + (long_run ? LIK_TOLERANCE_LONG : LIK_TOLERANCE));
            passes_seen p = read_passes(out);
            expect_noted_when_short(p);
            if (!p.noted) {
                EXPECT_LE(got.value, want + LIK_SETTLED);
            }
            noted += p.noted;
            TearDown();
            SetUp();
        }
        std::string out = run(data + "report=; rseed 1; macro=; var: v; set v mklik[0]; quote MK 'v';");
        size_t at = out.rfind("MK ");
        ASSERT_NE(at, std::string::npos) << out;
        // Mk with the four states of DNA is the same model: mklik reaches the same optimum
        const double mk = atof(out.c_str() + at + 3);
        EXPECT_GE(mk, want - 1e-5) << data << out;
        EXPECT_LE(mk, want + LIK_TOLERANCE) << data << out;
        passes_seen p = read_passes(out);
        expect_noted_when_short(p);
        if (!p.noted) {
            EXPECT_LE(mk, want + LIK_SETTLED) << data << out;
        }
        noted += p.noted;
        TearDown();
        SetUp();
    }
    // both endings were met: runs that stopped short and runs that settled
    EXPECT_GT(noted, 0);
    EXPECT_LT(noted, 24);
}
