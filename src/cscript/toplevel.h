// Scripts may run statements outside any function, as a console script does.
// The script text is split at its top level into preprocessor lines,
// declarations, function definitions and statements; the statements (and the
// initial values of simple variables, which may depend on them) move in
// order into a function that runs before main, with line directives that
// keep every line where the script wrote it.
#pragma once
#include <map>
#include <string>

enum class return_kind { none, integer, real, other };

struct script_function {
    return_kind returns = return_kind::other;
    bool has_params = false;
};

struct split_script {
    std::string text;                     // the compilable text (without the prelude)
    bool has_toplevel = false;            // it defines vuk__toplevel
    std::map<std::string, script_function> functions;   // defined at the top level
};

// The name of the function the top-level statements go into.
constexpr const char* TOPLEVEL_FUNCTION = "vuk__toplevel";

split_script split_toplevel(const std::string& source, const std::string& file_name);
