// The top-level splitter of script texts. It reads the text as C tokens only
// as far as it needs to: comments, strings and character constants are
// skipped whole, brackets are counted, and a piece ends at a ';' or at the
// '}' that closes a function body or a compound statement at depth 0.
#include "cscript/toplevel.h"
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

namespace {
// Turns a script into compilable C in one forward pass. splitter::run follows the line number and
// bracket depth and hands each finished piece to add_piece, which looks at its tokens and appends
// it to either the file-scope text or the statement text; add_declaration may write to both.
// split_toplevel then puts the file-scope text first and the statements after it, wrapped in one
// function. Pieces must be handled in source order, because the typedef names learned from earlier
// ones decide how later ones are classed.
struct piece {
    size_t begin, end;                    // [begin, end) of the source
    int line;                             // line of its first character
};

// The cast matters: isalnum is undefined for negative values, and a byte above 127 is negative
// where char is signed.
bool ident_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Skips a comment, string or character constant at i; returns the position
// after it, or i when none starts there. Counts line feeds into line.
size_t skip_opaque(const std::string& s, size_t i, int& line)
{
    if (s.compare(i, 2, "/*") == 0) {
        size_t e = s.find("*/", i + 2);
        // A comment that is never closed runs to the end of the text.
        e = e == std::string::npos ? s.size() : e + 2;
        // The caller jumps straight to the end of the comment, so the line feeds inside it have to
        // be counted here.
        for (size_t k = i; k < e; ++k) line += s[k] == '\n';
        return e;
    }
    if (s.compare(i, 2, "//") == 0) {
        size_t e = s.find('\n', i);
        // Stops on the line feed and not after it, so that the caller meets it and counts the line
        // itself.
        return e == std::string::npos ? s.size() : e;
    }
    if (s[i] == '"' || s[i] == '\'') {
        char q = s[i];
        // A backslash takes the next character with it, so the inner quotes in "a\"b" do not close
        // the string. An unclosed constant stops at the line feed, which keeps one stray quote
        // from swallowing the rest of the script.
        size_t k = i + 1;
        while (k < s.size() && s[k] != q && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
        return k < s.size() && s[k] == q ? k + 1 : k;
    }
    return i;
}

// The words and punctuation of a piece with comments and strings dropped
// (strings become a placeholder token).
std::vector<std::string> tokens_of(const std::string& s, size_t b, size_t e)
{
    std::vector<std::string> t;
    // The lines were already counted by run, so this count is thrown away.
    int dummy = 0;
    for (size_t i = b; i < e;) {
        size_t j = skip_opaque(s, i, dummy);
        if (j != i) {
            // Only a quote mark stands for the literal, so words or brackets inside it can't
            // affect how the piece is classed. Comments leave no token at all.
            if (s[i] == '"' || s[i] == '\'') t.push_back("\"");
            i = j;
            continue;
        }
        char c = s[i];
        if (isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (ident_char(c)) {
            size_t k = i;
            while (k < e && ident_char(s[k])) ++k;
            t.push_back(s.substr(i, k - i));
            i = k;
        } else {
            // Punctuation is split into single characters: "a == b" gives a, =, =, b.
            t.push_back(std::string(1, c));
            ++i;
        }
    }
    return t;
}

// Words that open a declaration. add_declaration also uses them to find where the specifiers end
// and the first declarator begins.
const std::set<std::string>& type_words()
{
    static const std::set<std::string> w = {
        "void",  "char",     "short",    "int",    "long",     "float",  "double", "signed", "unsigned",
        "_Bool", "bool",     "struct",   "union",  "enum",     "typedef", "static", "extern", "const",
        "volatile", "register", "auto",  "inline", "FILE",     "size_t", "time_t", "clock_t"};
    return w;
}

// Words that open a statement. "{" is among them so that a bare compound statement is never taken
// for a function definition.
const std::set<std::string>& statement_words()
{
    static const std::set<std::string> w = {"if", "for", "while", "do", "switch", "return",
                                            "break", "continue", "goto", "{"};
    return w;
}

// Looks ahead without moving the position or line count of run, which passes over the same text
// again later. run uses it to see whether an "else" follows.
std::string next_word(const std::string& s, size_t i)
{
    int dummy = 0;
    while (i < s.size()) {
        size_t j = skip_opaque(s, i, dummy);
        if (j != i) {
            if (s[i] == '"' || s[i] == '\'') return "\"";
            i = j;
        } else if (isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        } else {
            break;
        }
    }
    size_t k = i;
    while (k < s.size() && ident_char(s[k])) ++k;
    // Gives a whole word, or else a single punctuation character, or an empty string at the end of
    // the text.
    return k > i ? s.substr(i, k - i) : std::string(i < s.size() ? 1 : 0, i < s.size() ? s[i] : 0);
}

// A function definition: the text before its first '{' ends with ')'.
bool is_function_definition(const std::vector<std::string>& t)
{
    // Only the first '{' decides. "int f(int a) {" has ')' before it and passes; "struct s {" and
    // "int a[] = {" do not, and "if (x) {" is turned away by its first word.
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == "{") return i > 0 && t[i - 1] == ")" && !statement_words().count(t[0]);
    return false;
}

// State of one pass over one script. It holds the source by reference, so the source must outlive
// it, and split_toplevel fills the members by position, so their order matters.
struct splitter {
    const std::string& s;
    std::string file;
    std::set<std::string> typedef_names;
    std::string globals, statements;
    split_script out;

    // The directive gives its number to the line after it, so the text must follow directly.
    std::string line_directive(int line) const { return "#line " + std::to_string(line) + " \"" + file + "\"\n"; }

    bool is_declaration(const std::vector<std::string>& t) const
    {
        return !t.empty() && (type_words().count(t[0]) || typedef_names.count(t[0]));
    }

    void record_function(const std::vector<std::string>& t)
    {
        // The name is the token before the first '('. For "static int add(int a)" paren is 3 and
        // the name is "add".
        size_t paren = 0;
        while (paren < t.size() && t[paren] != "(") ++paren;
        if (paren == 0 || paren == t.size()) return;
        std::string name = t[paren - 1];
        script_function f;
        bool pointer = false, is_void = false, is_real = false, is_int = false;
        // The bound leaves out the name itself, so only the words before it describe the return
        // type.
        for (size_t i = 0; i + 1 < paren; ++i) {
            if (t[i] == "*") pointer = true;
            if (t[i] == "void") is_void = true;
            if (t[i] == "double" || t[i] == "float") is_real = true;
            if (t[i] == "int" || t[i] == "char" || t[i] == "short" || t[i] == "long" || t[i] == "unsigned" ||
                t[i] == "signed" || t[i] == "_Bool" || t[i] == "bool")
                is_int = true;
        }
        // The order of the tests matters: "void *f()" must be other, not none, and "long double
        // f()" must be real although "long" also marks it as an integer.
        f.returns = pointer ? return_kind::other
                    : is_void ? return_kind::none
                    : is_real ? return_kind::real
                    : is_int ? return_kind::integer
                              : return_kind::other;
        // Both "f()" and "f(void)" count as having no parameters. "f(void *p)" has them, because
        // the token after "void" is not ')'.
        f.has_params = !(paren + 1 < t.size() && (t[paren + 1] == ")" || (t[paren + 1] == "void" && paren + 2 < t.size() && t[paren + 2] == ")")));
        out.functions[name] = f;
    }

    // A declaration whose simple variables take values that may depend on
    // what ran before: declared globally without them, assigned in order.
    void add_declaration(const piece& p, const std::vector<std::string>& t)
    {
        std::string text = s.substr(p.begin, p.end - p.begin);
        bool keep = t[0] == "typedef" || t[0] == "extern" || t[0] == "struct" || t[0] == "union" ||
                    t[0] == "enum";
        // A const object can't be assigned later, and a braced list is no expression that could
        // stand on the right of an assignment, so such pieces stay whole at file scope.
        for (const std::string& w : t)
            if (w == "const" || w == "static" || w == "{") keep = true;
        if (t[0] == "typedef" && t.size() > 1) {
            // the typedef's name: the last identifier at depth 0
            for (size_t i = t.size(); i-- > 0;)
                if (ident_char(t[i][0]) && !isdigit(static_cast<unsigned char>(t[i][0]))) {
                    typedef_names.insert(t[i]);
                    break;
                }
        }
        // With no '=' there is no initial value to move into the statements.
        if (keep || text.find('=') == std::string::npos) {
            globals += line_directive(p.line) + text + "\n";
            return;
        }
        // split the declarators at depth-0 commas
        size_t i = p.begin, start = p.begin;
        int depth = 0, line = p.line;
        std::vector<std::pair<size_t, size_t>> decls;
        for (; i < p.end;) {
            size_t j = skip_opaque(s, i, line);
            if (j != i) {
                i = j;
                continue;
            }
            char c = s[i];
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') --depth;
            // Only commas outside brackets separate declarators: "int a = f(1,2), b;" is cut into
            // "int a = f(1,2)" and " b". The first range still carries the specifiers.
            if ((c == ',' || c == ';') && depth == 0) {
                decls.push_back({start, i});
                start = i + 1;
            }
            ++i;
        }
        // brackets left open or text after the last declarator: nothing to
        // split safely, the compiler reports the fault
        bool rest = false;
        for (size_t q = start; q < p.end; ++q)
            if (!isspace(static_cast<unsigned char>(s[q]))) rest = true;
        if (decls.empty() || depth != 0 || rest) {
            globals += line_directive(p.line) + text + "\n";
            return;
        }
        // the specifiers end where the first declarator begins: after the
        // type words, at the first '*' or other identifier
        const std::string& first = s;
        // Steps over type words and moves spec_end only past accepted ones. In "unsigned int *p =
        // q;" it passes "unsigned" and "int" and stops at '*', so the star stays with p and does
        // not spread to the other declarators.
        size_t d0 = decls[0].first, k = d0;
        size_t spec_end = d0;
        while (k < decls[0].second) {
            while (k < decls[0].second && isspace(static_cast<unsigned char>(first[k]))) ++k;
            size_t w = k;
            while (w < decls[0].second && ident_char(first[w])) ++w;
            std::string word = first.substr(k, w - k);
            if (w == k || !(type_words().count(word) || typedef_names.count(word))) break;
            k = w;
            spec_end = k;
        }
        std::string specifiers = s.substr(p.begin, spec_end - p.begin);
        std::string declared, assigned;
        for (size_t n = 0; n < decls.size(); ++n) {
            size_t b = n == 0 ? spec_end : decls[n].first, e = decls[n].second;
            std::string d = s.substr(b, e - b);
            // The first '=' is the one that initializes, so "a = b == c" is cut after a.
            size_t eq = d.find('=');
            std::string lhs = eq == std::string::npos ? d : d.substr(0, eq);
            // An array can't be assigned as a whole, and in "double (*fp)(int) = g" the last
            // identifier is "int", not the variable. Either case sends the whole piece to file
            // scope, and nothing has been written for it yet.
            if (eq != std::string::npos &&
                (lhs.find('[') != std::string::npos || lhs.find('(') != std::string::npos)) {
                globals += line_directive(p.line) + text + "\n";
                return;
            }
            declared += (declared.empty() ? "" : ",") + lhs;
            if (eq != std::string::npos) {
                // the variable's name: the last identifier of the declarator
                size_t z = lhs.size();
                while (z > 0 && !ident_char(lhs[z - 1])) --z;
                size_t a = z;
                while (a > 0 && ident_char(lhs[a - 1])) --a;
                // Only the bare name goes on the left: for "int *p = q;" the declaration keeps
                // "*p" and the statement becomes "p = q;".
                assigned += lhs.substr(a, z - a) + " =" + d.substr(eq + 1) + ";";
            }
        }
        // line feeds inside the piece stay, so later lines keep their numbers
        std::string spacer;
        for (size_t q = p.begin; q < p.end; ++q)
            if (s[q] == '\n') spacer += '\n';
        // Both halves carry the line of the piece, so a compiler message about either one points
        // at the same place in the script.
        globals += line_directive(p.line) + specifiers + " " + declared + ";\n";
        statements += line_directive(p.line) + assigned + spacer + "\n";
    }

    void add_piece(const piece& p)
    {
        std::vector<std::string> t = tokens_of(s, p.begin, p.end);
        // A piece made only of comments is dropped.
        if (t.empty()) return;
        std::string text = s.substr(p.begin, p.end - p.begin);
        if (t[0] == "#") {
            globals += line_directive(p.line) + text + "\n";
        } else if (is_function_definition(t)) {
            record_function(t);
            // A first word that is neither a type nor a known typedef makes a statement, so "x =
            // 3;" and "printf(...);" both land here.
            globals += line_directive(p.line) + text + "\n";
        } else if (statement_words().count(t[0]) || !is_declaration(t)) {
            statements += line_directive(p.line) + text + "\n";
        } else {
            add_declaration(p, t);
        }
    }

    void run()
    {
        size_t i = 0, begin = 0;
        int line = 1, begin_line = 1, depth = 0;
        // Moves to the next piece. The position and its line are set together, since begin_line
        // becomes the #line number of that piece.
        auto skip_blank = [&] {
            while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) line += s[i++] == '\n';
            begin = i;
            begin_line = line;
        };
        skip_blank();
        while (i < s.size()) {
            char c = s[i];
            // preprocessor lines (with continuations) are pieces of their own
            if (depth == 0 && c == '#' && i == begin) {
                while (i < s.size() && s[i] != '\n') {
                    // a continuation goes on to the next line, which counts
                    size_t k = i + 1;
                    // Steps over the carriage return, so that a continuation also works with CR LF
                    // line ends.
                    if (s[i] == '\\' && k < s.size() && s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') ++k;
                    if (s[i] == '\\' && k < s.size() && s[k] == '\n') {
                        ++line;
                        i = k + 1;
                        continue;
                    }
                    ++i;
                }
                // The closing line feed stays out of the piece; skip_blank then counts it.
                add_piece({begin, i, begin_line});
                skip_blank();
                continue;
            }
            // Must come before the bracket counting, or a '}' inside a string or comment would
            // change the depth.
            size_t j = skip_opaque(s, i, line);
            if (j != i) {
                i = j;
                continue;
            }
            if (c == '\n') ++line;
            if (c == '(' || c == '[' || c == '{') ++depth;
            bool end = false;
            if (c == ')' || c == ']' || c == '}') {
                // A stray closing bracket is not allowed to push the depth below 0, where no later
                // ';' would end a piece.
                if (--depth < 0) depth = 0;
                // Not each '}' at depth 0 ends a piece: "struct s { ... } v;" and "do { ... }
                // while (x);" go on to their ';'.
                if (c == '}' && depth == 0) {
                    std::vector<std::string> t = tokens_of(s, begin, i + 1);
                    if (is_function_definition(t)) end = true;
                    else if (!t.empty() && (t[0] == "{" || t[0] == "for" || t[0] == "while" || t[0] == "switch"))
                        end = true;
                    else if (!t.empty() && t[0] == "if") end = next_word(s, i + 1) != "else";
                }
            }
            if (c == ';' && depth == 0) {
                std::vector<std::string> t = tokens_of(s, begin, i + 1);
                // In "if (a) x = 1; else y = 2;" the first ';' must not end the piece, or the else
                // would lose its if. The semicolons of "for (;;)" are at depth 1 and never get
                // here.
                end = !(t.size() && t[0] == "if" && next_word(s, i + 1) == "else");
            }
            ++i;
            if (end) {
                // Must come before skip_blank, which overwrites begin and begin_line.
                add_piece({begin, i, begin_line});
                skip_blank();
            }
        }
        // Text left without a proper end is passed on as a piece, not dropped.
        if (begin < s.size()) add_piece({begin, s.size(), begin_line});
    }
};
}  // namespace

split_script split_toplevel(const std::string& source, const std::string& file_name)
{
    std::string file;
    // The name goes inside a quoted string in each #line directive, so quotes and backslashes are
    // escaped: dir\a.c becomes dir\\a.c.
    for (char c : file_name) {
        if (c == '"' || c == '\\') file += '\\';
        file += c;
    }
    splitter sp{source, file, {}, {}, {}, {}};
    sp.run();
    split_script out = std::move(sp.out);
    out.text = sp.globals;
    // The function is written only when there is something to run. It follows the file-scope text,
    // so its statements can use everything declared there.
    if (!sp.statements.empty()) {
        out.has_toplevel = true;
        out.text += std::string("void ") + TOPLEVEL_FUNCTION + "(void) {\n" + sp.statements + "}\n";
    }
    return out;
}
