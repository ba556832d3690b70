/*
 * Pins down small numeric helpers by calling them directly with inputs whose answers can be worked
 * out by hand: powers and logarithms, tree and combination counts, string searches, random
 * intervals, regression and rank correlation. Refused input is observed through fails, wrapped in
 * captured where the message matters too. Ranks made by dense_ranks feed rank_correlation and
 * permutation_proportion. The random tests depend on global state, lcg here and ranseed for the
 * permutations, so they set it before comparing results.
 */
#include "script/correl.h"
#include "script/numbers.h"
#include "consensus/sprdiff.h"
#include "support.h"
#include <cmath>
#include <cstdint>
#include <vector>

struct Numbers : ShellTest {};

TEST_F(Numbers, ArithmeticValuesAndRefusals)
{
    EXPECT_EQ(power_of(-2, 3), -8);
    EXPECT_EQ(power_of(4, 0.5), 2);
    EXPECT_EQ(power_of(0, 2), 0);
    // The init-captures copy x and y because C++17 does not let a lambda capture structured
    // bindings directly.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {0.0, -1.0}, {-2.0, 0.5}})
        EXPECT_TRUE(fails([x = x, y = y] { power_of(x, y); })) << x << " " << y;
    EXPECT_DOUBLE_EQ(natural_log(std::exp(2.0)), 2.0);
    EXPECT_DOUBLE_EQ(base10_log(1000), 3.0);
    std::string text = captured([] { EXPECT_TRUE(fails([] { natural_log(0); })); });
    EXPECT_NE(text.find("Cannot do natural logarithm of 0"), std::string::npos) << text;
    EXPECT_TRUE(fails([] { base10_log(-1); }));
    EXPECT_TRUE(fails([] { natural_log(NAN); }));
}

TEST_F(Numbers, CountsOfTreesAndCombinations)
{
    int n[] = {0, 3, 4, 5, 6, 10};
    // The counts are products of odd numbers up to 2n - 5: 6 gives 1*3*5*7 = 105, and 10 ends at
    // 15.
    double trees[] = {1, 1, 3, 15, 105, 2027025};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(numclads(n[i]), trees[i]) << n[i];
    EXPECT_TRUE(std::isfinite(numclads(150)));
    EXPECT_EQ(combin_of(2, 4), 6);
    EXPECT_EQ(combin_of(4, 4), 1);
    EXPECT_EQ(combin_of(0, 4), 1);
    EXPECT_EQ(combin_of(-1, 4), 0);
    EXPECT_DOUBLE_EQ(combin_of(10, 60), 75394027566.0);
    EXPECT_EQ(combin_of(10, 30), 30045015.0);
    EXPECT_EQ(combin_of(2000000000, 2000000000), 1.0);
    EXPECT_EQ(combin_of(1, 2000000000), 2000000000.0);
    EXPECT_EQ(combin_of(1999999999, 2000000000), 2000000000.0);
    // This lies above 2^53 but is a multiple of 2^9, so a double still holds it exactly and strict
    // equality is fair.
    EXPECT_EQ(combin_of(2, 2000000000), 1999999999000000000.0);
    EXPECT_TRUE(std::isinf(combin_of(1000000000, 2000000000)));
    std::string text = captured([] { EXPECT_TRUE(fails([] { combin_of(5, 4); })); });
    EXPECT_NE(text.find("Combinatorial: 5 taken from 4 ?"), std::string::npos) << text;
}

// Every value that fits a double's integers is exact: checked against
// Pascal's triangle in exact integers as far as it stays below 2^53; above,
// against the running product in long doubles, to a relative error of 1e-12.
TEST_F(Numbers, CombinationsAgainstPascalsTriangle)
{
    // Far enough that middle entries outgrow a double, as C(1030, 515) already does; those become
    // infinite when cast and are skipped below.
    const int top = 1100;
    std::vector<long double> row(1, 1.0L), next;
    std::vector<uint64_t> exact(1, 1), exact_next;
    const uint64_t limit = uint64_t{1} << 53;
    for (int n = 1; n <= top; ++n) {
        // Filling with 1 sets both ends of the row, which the inner loop never writes.
        next.assign(static_cast<size_t>(n + 1), 1.0L);
        exact_next.assign(static_cast<size_t>(n + 1), 1);
        for (int k = 1; k < n; ++k) {
            next[static_cast<size_t>(k)] = row[static_cast<size_t>(k - 1)] + row[static_cast<size_t>(k)];
            uint64_t a = exact[static_cast<size_t>(k - 1)], b = exact[static_cast<size_t>(k)];
            // Entries past the limit stay past it in later rows, and since both addends are at
            // most 2^53 the sum cannot overflow 64 bits.
            exact_next[static_cast<size_t>(k)] = a > limit || b > limit ? limit + 1 : a + b;
        }
        row.swap(next);
        exact.swap(exact_next);
        for (int k = 0; k <= n; ++k) {
            double got = combin_of(k, n);
            uint64_t e = exact[static_cast<size_t>(k)];
            if (e <= limit) {
                ASSERT_EQ(got, static_cast<double>(e)) << k << " of " << n;
            } else if (std::isfinite(static_cast<double>(row[static_cast<size_t>(k)]))) {
                ASSERT_NEAR(got / static_cast<double>(row[static_cast<size_t>(k)]), 1.0, 1e-12) << k << " of " << n;
            }
        }
    }
}

TEST_F(Numbers, StringPositionsAndEnds)
{
    // The result is the 1-based position of the match's last character, so 0 is free to mean not
    // found.
    EXPECT_EQ(find_isinstring("abcdef", "cd"), 4);
    EXPECT_EQ(find_isinstring("abc", "x"), 0);
    EXPECT_EQ(find_isinstring("abab", "ab"), 2);
    EXPECT_EQ(find_isinstring("ab", "abc"), 0);
    // The match overlaps a failed attempt: "aa" fits at the start, then fails, and the search must
    // resume at the second character.
    EXPECT_EQ(find_isinstring("aaab", "aab"), 4);
    EXPECT_EQ(find_isinstring("ABC", "b"), 0);
    unsigned char store[5 * 4] = {'a', 'b', 'c', 'd', 'e', 'f', 0, 0};
    // The zero is byte 6, which is in cell 1 with 4-byte cells and in cell 0 with 8-byte ones. A
    // start beyond the limit comes back unchanged, and text without a zero gives the limit.
    EXPECT_EQ(string_end_cell(store, 4, 0, 5), 1);
    EXPECT_EQ(string_end_cell(store, 8, 0, 2), 0);
    EXPECT_EQ(string_end_cell(store, 4, 7, 5), 7);
    unsigned char full[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(string_end_cell(full, 4, 0, 2), 2);
}

TEST_F(Numbers, StandardDeviation)
{
    double v[] = {2, 4, 4, 4, 5, 5, 7, 9};
    // The mean is 5 and the squared deviations add up to 32, divided by n - 1 = 7; a single value
    // leaves no divisor, hence NaN.
    EXPECT_DOUBLE_EQ(do_stddev(v, 8), std::sqrt(32.0 / 7));
    EXPECT_TRUE(std::isnan(do_stddev(v, 1)));
}

TEST_F(Numbers, SprSimilarityGuardsSmallTrees)
{
    EXPECT_EQ(spr_similarity(1, 5), 0.5);
    for (int t = 0; t <= 3; ++t) EXPECT_EQ(spr_similarity(0, t), 1) << t;
}

static uint32_t lcg = 1;
static int lcg_draw()
{
    // Unsigned arithmetic wraps modulo 2^32, and the shift and mask keep 15 bits, so a draw is 0
    // to 32767.
    lcg = lcg * 1103515245u + 12345u;
    return static_cast<int>((lcg >> 16) & 0x7fff);
}

TEST_F(Numbers, RandomIntervalsStayInRange)
{
    lcg = 1;
    EXPECT_EQ(macrandinterval(32766, lcg_draw), 16838);
    EXPECT_EQ(macrandinterval(32766, lcg_draw), 5758);
    lcg = 1;
    EXPECT_EQ(macrandinterval(0, lcg_draw), 16838);
    // Sizes above 32768 cannot be covered by one draw; the check on top catches results confined
    // to the low part of the interval.
    for (uint64_t n : {1ull, 7ull, 32767ull, 40000ull, 50001ull, 1000003ull, 500000000ull}) {
        int64_t top = 0;
        for (int i = 0; i < 3000; ++i) {
            int64_t r = macrandinterval(n, lcg_draw);
            ASSERT_GE(r, 0) << n;
            ASSERT_LT(static_cast<uint64_t>(r), n) << n;
            top = std::max(top, r);
        }
        // With n = 1 the only legal result is 0, which can't exceed n / 2 = 0.
        if (n > 1) {
            EXPECT_GT(static_cast<uint64_t>(top), n / 2) << n;
        }
    }
}

struct Correlation : ShellTest {};

TEST_F(Correlation, RegressionPlainAndWeighted)
{
    double x[] = {1, 2, 3, 4}, y[] = {3, 5, 7, 9};
    regression_rec r = regress(x, y, nullptr, 4);
    EXPECT_DOUBLE_EQ(r.a, 1);
    EXPECT_DOUBLE_EQ(r.b, 2);
    EXPECT_DOUBLE_EQ(r.r, 1);
    double y2[] = {2, 1, 4, 3};
    // w4 is w1 times 4, and a common factor must not alter the fit.
    double w1[] = {0.5, 1, 0.25, 1}, w4[] = {2, 4, 1, 4};
    regression_rec a = regress(x, y2, w1, 4), b = regress(x, y2, w4, 4);
    EXPECT_DOUBLE_EQ(a.b, b.b);
    EXPECT_DOUBLE_EQ(a.a, b.a);
    EXPECT_DOUBLE_EQ(a.r, b.r);
    // regress rewrites the caller's weights: this one was 4 before the call.
    EXPECT_EQ(w4[1], 1);
    double w[] = {1, 1, 1, 1};
    regression_rec c = regress(x, y2, w, 4), d = regress(x, y2, nullptr, 4);
    EXPECT_NEAR(c.b, d.b, 1e-12);
    EXPECT_NEAR(c.r, d.r, 1e-12);
    double bad[] = {1, -1, 1, 1};
    std::string text = captured([&] { EXPECT_TRUE(fails([&] { regress(x, y, bad, 4); })); });
    EXPECT_NE(text.find("Can't regress with negative weights (check cell 1)"), std::string::npos) << text;
    // Constant x has no spread, so the slope has no finite value.
    double same[] = {2, 2, 2, 2};
    EXPECT_FALSE(std::isfinite(regress(same, y, nullptr, 4).b));
    EXPECT_TRUE(std::isnan(regress(x, y, nullptr, 0).a));
}

TEST_F(Correlation, DenseRanksAndSpearman)
{
    double a[] = {1, 2, 2, 3}, b[] = {10, 20, 30, 40}, ra[4], rb[4];
    dense_ranks(a, 4, ra);
    dense_ranks(b, 4, rb);
    // Ranks start at 0, ties share one, and the next value takes the following rank without a gap.
    EXPECT_EQ(std::vector<double>(ra, ra + 4), (std::vector<double>{0, 1, 1, 2}));
    // Pearson's formula on ranks {0,1,1,2} and {0,1,2,3} gives 3 / sqrt(2 * 5).
    EXPECT_NEAR(rank_correlation(ra, rb, 4), 0.948683, 5e-7);
    double c[] = {5, 1, 5, 0}, rc[4];
    dense_ranks(c, 4, rc);
    EXPECT_EQ(std::vector<double>(rc, rc + 4), (std::vector<double>{2, 1, 2, 0}));
}

TEST_F(Correlation, PermutationTest)
{
    double x[8], y[8], rx[8];
    for (int i = 0; i < 8; ++i) x[i] = y[i] = i;
    dense_ranks(x, 8, rx);
    EXPECT_EQ(permutation_proportion(rx, y, 8, 1, '>', 0), 1);
    ranseed = 7;
    double p = permutation_proportion(rx, y, 8, 1, '>', 99);
    EXPECT_GT(p, 0);
    EXPECT_LT(p, 0.1);
    // The seed is left as it was, so the next call starts from the same state and can be compared
    // exactly.
    EXPECT_EQ(ranseed, 7);
    EXPECT_EQ(permutation_proportion(rx, y, 8, -1, '<', 99), p);
    // With '*' the sign of the correlation passed in must make no difference.
    EXPECT_EQ(permutation_proportion(rx, y, 8, -1, '*', 49), permutation_proportion(rx, y, 8, 1, '*', 49));
    EXPECT_TRUE(fails([&] { permutation_proportion(rx, y, 8, 1, '>', -1); }));
}
