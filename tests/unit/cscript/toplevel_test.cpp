// The top-level splitter: statements move into the function run before main,
// declarations and functions stay, and lines keep their numbers.
#include "cscript/toplevel.h"
#include <gtest/gtest.h>

TEST(TopLevel, StatementsMoveDeclarationsStay)
{
    split_script s = split_toplevel("int n = 3, m;\nint f(int x) { return x; }\nif (n) m = f(n);\nelse m = 0;\n"
                                    "struct p { int a; } q = {1};\nfor (;;) { break; }\ndouble g(void);\n",
                                    "s.vuk");
    EXPECT_TRUE(s.has_toplevel);
    EXPECT_NE(s.text.find("int  n , m;"), std::string::npos);
    EXPECT_NE(s.text.find("n = 3;"), std::string::npos);
    EXPECT_NE(s.text.find("struct p { int a; } q = {1};"), std::string::npos);
    size_t body = s.text.find("vuk__toplevel");
    ASSERT_NE(body, std::string::npos);
    EXPECT_GT(s.text.find("if (n) m = f(n);\nelse m = 0;"), body);
    EXPECT_GT(s.text.find("for (;;) { break; }"), body);
    EXPECT_LT(s.text.find("double g(void);"), body);
    ASSERT_TRUE(s.functions.count("f"));
    EXPECT_EQ(s.functions["f"].returns, return_kind::integer);
    EXPECT_TRUE(s.functions["f"].has_params);
}

TEST(TopLevel, FunctionsAndReturnKinds)
{
    split_script s = split_toplevel("/* } ; */ void a(void) { char *s = \"};\"; }\ndouble b() { return 1; }\n"
                                    "char *c(int x) { return 0; }\nint main(int argc, char **argv) { return 0; }\n",
                                    "f.vuk");
    EXPECT_FALSE(s.has_toplevel);
    EXPECT_EQ(s.functions["a"].returns, return_kind::none);
    EXPECT_FALSE(s.functions["a"].has_params);
    EXPECT_EQ(s.functions["b"].returns, return_kind::real);
    EXPECT_EQ(s.functions["c"].returns, return_kind::other);
    EXPECT_TRUE(s.functions["main"].has_params);
}

TEST(TopLevel, LineDirectivesKeepLines)
{
    split_script s = split_toplevel("\n\nint x;\n\nx = 4;\n", "l.vuk");
    EXPECT_NE(s.text.find("#line 3 \"l.vuk\"\nint x;"), std::string::npos);
    EXPECT_NE(s.text.find("#line 5 \"l.vuk\"\nx = 4;"), std::string::npos);
}

// A preprocessor line continued over several lines counts them all, with
// line feeds alone or after a carriage return.
TEST(TopLevel, ContinuedDefinitionsCountTheirLines)
{
    for (const char* end : {"\n", "\r\n"}) {
        std::string nl = end;
        split_script s = split_toplevel("#define X(a) \\" + nl + "  (a + \\" + nl + "  1)" + nl + "int y;" + nl, "m.vuk");
        EXPECT_NE(s.text.find("#line 4 \"m.vuk\"\nint y;"), std::string::npos) << s.text;
    }
}
