#include "script/correl.h"
#include "script/mds.h"
#include "support.h"
#include <cmath>
#include <csignal>
#include <cstdint>
#include <random>
#include <vector>

struct Scaling : ShellTest {};

namespace {
// Distances between points given by coordinates (rows of dims values).
std::vector<double> distances_of(const std::vector<std::vector<double>>& points)
{
    size_t n = points.size();
    std::vector<double> d(n * n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) {
            double s = 0;
            for (size_t l = 0; l < points[i].size(); ++l) s += (points[i][l] - points[j][l]) * (points[i][l] - points[j][l]);
            d[i * n + j] = std::sqrt(s);
        }
    return d;
}

std::vector<double> scaled(const std::vector<double>& delta, int n, int k, const double* weights = nullptr)
{
    std::vector<double> config(static_cast<size_t>(k) * n);
    MD_Scaling(delta.data(), n, config.data(), k, weights);
    return config;
}

double distance_in(const std::vector<double>& config, int n, int k, int a, int b)
{
    double s = 0;
    for (int l = 0; l < k; ++l) s += std::pow(config[l * n + a] - config[l * n + b], 2);
    return std::sqrt(s);
}

// The largest relative difference between the distances of the configuration
// and those given.
double worst_relative_error(const std::vector<double>& delta, const std::vector<double>& config, int n, int k)
{
    double worst = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            worst = std::fmax(worst, std::fabs(distance_in(config, n, k, i, j) - delta[i * n + j]) / delta[i * n + j]);
    return worst;
}
}  // namespace

// Points on a line (uneven spacing) are recovered in two and three
// dimensions: every distance within 1% of the given one, for several seeds.
TEST_F(Scaling, RecoversPointsOnALine)
{
    std::vector<std::vector<double>> line;
    for (double x : {0.0, 1.0, 3.0, 6.0, 10.0, 15.0, 21.0, 22.0}) line.push_back({x});
    std::vector<double> delta = distances_of(line);
    int n = static_cast<int>(line.size());
    for (int seed : {1, 2, 17, 12345})
        for (int k : {2, 3}) {
            ranseed = seed;
            std::vector<double> config = scaled(delta, n, k);
            EXPECT_LT(worst_relative_error(delta, config, n, k), 0.01) << "seed " << seed << ", " << k << " dimensions";
            EXPECT_GT(last_correl_r(), 0.9999);
        }
}

// Points of a plane are recovered in two dimensions; the fit is 1 - Q/P
// computed here from the final distances.
TEST_F(Scaling, RecoversPointsOfAPlaneAndReportsTheFit)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(0, 10);
    std::vector<std::vector<double>> plane;
    for (int i = 0; i < 12; ++i) plane.push_back({coordinate(random), coordinate(random)});
    std::vector<double> delta = distances_of(plane);
    int n = static_cast<int>(plane.size());
    ranseed = 3;
    std::vector<double> config = scaled(delta, n, 2);
    EXPECT_LT(worst_relative_error(delta, config, n, 2), 0.01);
    double p = 0, q = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            p += delta[i * n + j] * delta[i * n + j];
            q += std::pow(delta[i * n + j] - distance_in(config, n, 2, i, j), 2);
        }
    EXPECT_DOUBLE_EQ(last_correl_r(), 1 - q / p);
}

TEST_F(Scaling, SameSeedSameConfiguration)
{
    std::vector<std::vector<double>> points = {{0, 0, 0}, {1, 2, 0}, {3, 1, 1}, {2, 2, 5}, {0, 4, 2}};
    std::vector<double> delta = distances_of(points);
    ranseed = 5;
    std::vector<double> first = scaled(delta, 5, 2);
    std::vector<double> again = scaled(delta, 5, 2);
    EXPECT_EQ(first, again);
    ranseed = 6;
    EXPECT_NE(scaled(delta, 5, 2), first);
}

// Weights of 1 change nothing; an object whose weights are all 0 keeps its
// starting place whatever the distances.
TEST_F(Scaling, Weights)
{
    std::vector<std::vector<double>> points = {{0, 0}, {1, 0}, {0, 2}, {3, 3}, {5, 1}};
    std::vector<double> delta = distances_of(points);
    int n = 5;
    std::vector<double> ones(25, 1.0);
    ranseed = 9;
    EXPECT_EQ(scaled(delta, n, 2, ones.data()), scaled(delta, n, 2));
    std::vector<double> w(25, 1.0);
    for (int i = 0; i < n; ++i) w[i] = w[i * n] = 0;
    std::vector<double> other = delta;
    for (double& d : other) d *= 3;
    std::vector<double> a = scaled(delta, n, 2, w.data()), b = scaled(other, n, 2, w.data());
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[n], b[n]);
    EXPECT_NE(a[1], b[1]);
}

TEST_F(Scaling, NoDistancesNoFit)
{
    std::vector<double> zero(16, 0.0);
    std::vector<double> config = scaled(zero, 4, 2);
    for (double c : config) EXPECT_TRUE(std::isfinite(c));
    EXPECT_TRUE(std::isnan(last_correl_r()));
}

// A stop (here a stop signal already waiting) ends the iterations as an
// interrupt ends a command: "User interrupt...", and neither the output nor
// the fit is written.
TEST_F(Scaling, StopEndsTheScaling)
{
    inbground = 0;
    std::vector<std::vector<double>> points = {{0, 0}, {1, 0}, {0, 2}, {3, 3}, {5, 1}};
    std::vector<double> delta = distances_of(points);
    std::vector<double> config(10, -7.0);
    set_last_correl_r(0.25);
    stop_signalled = SIGINT;
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { MD_Scaling(delta.data(), 5, config.data(), 2, nullptr); })); });
    EXPECT_NE(out.find("User interrupt..."), std::string::npos) << out;
    EXPECT_EQ(stop_signalled, 0);
    EXPECT_EQ(config, std::vector<double>(10, -7.0));
    EXPECT_EQ(last_correl_r(), 0.25);
}
