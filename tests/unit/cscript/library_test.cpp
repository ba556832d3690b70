// The library table: one row per name, each help text opening with a usage
// line that names its function, and the prelude built from it compiles (a
// script that calls nothing runs in every case, so the prelude is whole).
#include "cscript/library_x.h"
#include "cscript/stdlibs.h"
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

static std::string name_of(const char* proto)
{
    const char* paren = strchr(proto, '(');
    const char* start = paren;
    while (start > proto && (isalnum(static_cast<unsigned char>(start[-1])) || start[-1] == '_')) --start;
    return std::string(start, paren);
}

TEST(Library, RowsAreUniqueAndHelpNamesTheirFunction)
{
    std::set<std::string> names;
    for (int i = 0; i < num_xfunctions(); ++i) {
        const xfunction_rec& r = xfunctions()[i];
        ASSERT_NE(r.function, nullptr);
        std::string n = name_of(r.prototype);
        EXPECT_TRUE(names.insert(n).second) << n;
        if (!r.help) continue;
        const char* close = strchr(r.help, ')');
        ASSERT_NE(close, nullptr) << n;
        std::string usage(r.help, close);
        EXPECT_NE(usage.find(" " + n + " ("), std::string::npos) << usage;
    }
    EXPECT_TRUE(names.count("vuk") && names.count("settree") && names.count("swaptree"));
}

TEST(Library, PreludeDeclaresEveryFunctionAndVariable)
{
    const std::string& p = script_prelude();
    for (int i = 0; i < num_xfunctions(); ++i) {
        std::string n = name_of(xfunctions()[i].prototype);
        EXPECT_NE(p.find("#define " + n + "(...)"), std::string::npos) << n;
    }
    for (int i = 0; i < num_platform_vars(); ++i) {
        const platform_var_rec& v = platform_vars()[i];
        bool declared = p.find(std::string(" ") + v.name + ";\n") != std::string::npos;
        EXPECT_EQ(declared, v.declared) << v.name;
    }
}
