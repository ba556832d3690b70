// Expressions read from the input with the scripting language on: the values
// of a table of expressions (left-to-right order, integer and real
// operators, comparisons, bit sets), their errors, integral operands, and a
// fuzz run of random token strings that must each end in one value or one
// error.
#include "language_fixture.h"
#include "script/expr.h"
#include "script/macro.h"
#include <cmath>
#include <random>

struct ExprTest : LanguageTest {
    // The value of text read as one whole expression; NAN when it failed,
    // with the output in out.
    double eval(const char* text, std::string* out = nullptr)
    {
        feed(text);
        double v = NAN;
        std::string o = captured([&] {
            if (fails([&] {
                    pares = 0;
                    v = expresval();
                }))
                v = NAN;
        });
        if (out) *out = o;
        return v;
    }
};

TEST_F(ExprTest, ValuesLeftToRight)
{
    struct {
        const char* text;
        double value;
    } cases[] = {
        {"2 + 3 * 4;", 20},
        {"2 + (3 * 4);", 14},
        {"-2 * -3;", 6},
        {"(0-3);", -3},
        {"10 / 4;", 2.5},
        {"10 - 4 - 3;", 3},
        {"!0;", 1},
        {"!5;", 0},
        {"!!5;", 0},
        {"7 & 3;", 3},
        {"5 | 2;", 7},
        {"6 ^ 3;", 5},
        {"7.9 & 7;", 7},
        {"3 > 2 + 1;", 2},
        {"(3 > 2) && (0 == 0);", 1},
        {"(3 < 2) || (1 != 1);", 0},
        {"2 >= 2;", 1},
        {"2 <= 1;", 0},
        {"1 == 1 && 0;", 0},
        {"{0 3};", 9},
        {"{};", 0},
        {"{29};", 536870912},
        {"[3 + 4];", 7},
        {"[-3 + 4];", 1},
        {"((1 + 2) * (3 + 4));", 21},
        {"1.5 + 1.25;", 2.75},
        {"   4;", 4},
    };
    for (auto& c : cases) EXPECT_DOUBLE_EQ(eval(c.text), c.value) << c.text;
}

TEST_F(ExprTest, Errors)
{
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"1 / 0;", "Can't divide by zero"},
        {"{30};", "Can't store more than 30 bits (0-29) in variables"},
        {"{-2};", "Cannot set negative bits: - 2"},
        {"{1.5};", "Expected integral number"},
        {"* 3;", "Cannot start expression with *"},
        {"3 $ 4;", "Found illegal character in expression: $"},
        {"3 = 4;", "Symbol = is not a logical expression or operator"},
        {"3 => 4;", "Symbol => is not a logical expression or operator"},
        {"3 + 4);", "Unbalanced ')' in expression"},
        {"(3 + 4;", "Unbalanced '(' in expression"},
        {"nosuchname + 1;", "Unrecognized variable: nosuchname"},
        {"3 + );", "Symbol ')' found when expecting number or expression"},
        {"3 + @;", "Symbol '@' found when expecting number or expression"},
        {"3 (4);", "Found illegal character in expression: ("},
    };
    for (auto& c : cases) {
        std::string out;
        EXPECT_TRUE(std::isnan(eval(c.text, &out))) << c.text;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
    }
}

TEST_F(ExprTest, IntegralOperands)
{
    int v = 0;
    feed("3.5 ");
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { v = imacnu(); })); });
    EXPECT_NE(out.find("Expected integral number"), std::string::npos);
    feed("(7/2) ");
    EXPECT_FALSE(fails([&] { v = imacnu(); }));
    EXPECT_EQ(v, 3);
    feed("(0-7/2) ");
    EXPECT_FALSE(fails([&] { v = imacnu(); }));
    EXPECT_EQ(v, -3);
    feed("[12] ");
    EXPECT_FALSE(fails([&] { v = braknu(); }));
    EXPECT_EQ(v, 12);
    feed("12] ");
    out = captured([&] { EXPECT_TRUE(fails([&] { braknu(); })); });
    EXPECT_NE(out.find("Need opening brackets"), std::string::npos);
}

TEST_F(ExprTest, ConversionsToIntegers)
{
    EXPECT_EQ(to_int32(NAN), 0);
    EXPECT_EQ(to_int32(1e300), INT32_MAX);
    EXPECT_EQ(to_int32(-1e300), INT32_MIN);
    EXPECT_EQ(to_int32(-3.9), -3);
    EXPECT_EQ(to_int32(INFINITY), INT32_MAX);
    double t = 7;
    nofloats = 1;
    chgretu('/', t, 0);
    EXPECT_EQ(t, 0);
    nofloats = 0;
    t = 7;
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { chgretu('/', t, 0); })); });
    EXPECT_NE(out.find("Can't divide by zero"), std::string::npos);
    EXPECT_EQ(t, 7);
}

TEST_F(ExprTest, VariableNameIsItsCell)
{
    // a name given by hand: the operand reader looks names up in the store
    char* name = macloram(8);
    strcpy(name, "x");
    usvarname[12] = name;
    defdvarnames[num_defdvarnames++] = 12;
    EXPECT_DOUBLE_EQ(eval("x + 1;"), 13);
    show_matched_varname = 1;
    feed("x ");
    EXPECT_DOUBLE_EQ(macnu(), 12);
    EXPECT_EQ(matched_varname, 1);
    show_matched_varname = 1;
    feed("12 ");
    EXPECT_DOUBLE_EQ(macnu(), 12);
    EXPECT_EQ(matched_varname, 0);
}

TEST_F(ExprTest, InternalExpressionHook)
{
    auto saved = internal_variable;
    internal_variable = [](int& found) {
        found = !strcmp(str_space, "answer");
        return found ? 42.0 : 0.0;
    };
    EXPECT_DOUBLE_EQ(eval("answer + 1;"), 43);
    std::string out;
    EXPECT_TRUE(std::isnan(eval("Answer;", &out)));
    EXPECT_NE(out.find("Unrecognized variable: Answer"), std::string::npos);
    internal_variable = saved;
}

// Lines that point at an error: blanks and a "^".
static int caret_lines(const std::string& out)
{
    int n = 0;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(start, end - start);
        size_t caret = line.find_first_not_of(' ');
        if (caret != std::string::npos && line[caret] == '^' && line.find_first_not_of(' ', caret + 1) == std::string::npos) ++n;
        start = end + 1;
    }
    return n;
}

// Random strings of expression tokens: every one ends in a value or in one
// error, never a crash, and leaves the reader's nesting count, depth and
// one-operand mode at rest.
TEST_F(ExprTest, FuzzRandomTokens)
{
    const char* tokens[] = {"1", "0", "2.5", "12", "(", ")", "[", "]", "{", "}", "+", "-", "*", "/", "&",
                            "|",  "^", "!", "<", ">", "=", "==", "!=", ">=", "<=", "&&", "||", "x", "abc",
                            ".",  ",", "@", "$", "'", "\"", "7.", "3..4", "\n", " ", "((((", "))))", "{0 1}"};
    std::mt19937 rng(12345);
    char* name = macloram(8);
    strcpy(name, "x");
    usvarname[3] = name;
    defdvarnames[num_defdvarnames++] = 3;
    std::string text;
    for (int round = 0; round < 3000; ++round) {
        text.clear();
        int n = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            text += tokens[rng() % (sizeof tokens / sizeof *tokens)];
            if (rng() % 2) text += ' ';
        }
        text += ';';
        std::string out;
        double v = eval(text.c_str(), &out);
        int errors = caret_lines(out);
        if (std::isnan(v)) EXPECT_EQ(errors, 1) << text << "\n" << out;
        else EXPECT_EQ(errors, 0) << text << "\n" << out;
        // whichever way it ended, the next expression is read whole
        ASSERT_EQ(stop_on_balance, 0) << text;
        ASSERT_EQ(pares, 0) << text;
        feed("40 + 2;");
        ASSERT_DOUBLE_EQ(expresval(), 42) << text;
    }
    // nesting far beyond any script is refused, not a stack overflow
    std::string deep(3000, '(');
    deep += "1;";
    std::string out;
    EXPECT_TRUE(std::isnan(eval(deep.c_str(), &out)));
    EXPECT_NE(out.find("Expression nested too deeply"), std::string::npos);
}

// With reports on, the pieces of an "if" condition are echoed as they are read.
TEST_F(ExprTest, ConditionEcho)
{
    doingif = 1;
    macroreport = 1;
    std::string out;
    EXPECT_DOUBLE_EQ(eval("(3 > 2) && !0 == 1;", &out), 1);
    EXPECT_NE(out.find(" ( 3 > 2 1 && ! 1 == 1"), std::string::npos) << out;
    doingif = 0;
    EXPECT_DOUBLE_EQ(eval("(3 > 2);", &out), 1);
    EXPECT_EQ(out.find('>'), std::string::npos) << out;
    macroreport = 0;
}
