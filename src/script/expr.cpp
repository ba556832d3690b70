// The expression reader of the scripting language: operands (numbers,
// parenthesized expressions, bit sets, variable names, internal expressions,
// taxon and character names) and expressions evaluated strictly from left to
// right with no precedence. The names of internal expressions are looked up
// through internal_variable, which their own code sets.
#include "script/expr.h"
#include "data/data_state.h"
#include "script/macro.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/trees_state.h"
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>

double (*internal_variable)(int& found) = [](int& found) {
    found = 0;
    return 0.0;
};

constexpr int MAX_TOKEN = 500;            // characters of one operand word
constexpr int MAX_NESTING = 200;          // parentheses and bit sets inside one another

static int nesting = 0;                   // depth of macnu/expresval calls in progress

// Counts one level of nesting for as long as it lives; deep nesting would
// otherwise exhaust the stack on hostile input.
struct nesting_guard {
    nesting_guard()
    {
        if (++nesting > MAX_NESTING) {
            nesting = 0;
            errmsg("Expression nested too deeply");
        }
    }
    ~nesting_guard()
    {
        if (nesting > 0) --nesting;
    }
    nesting_guard(const nesting_guard&) = delete;
    nesting_guard& operator=(const nesting_guard&) = delete;
};

int32_t to_int32(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool is_whole(double v) { return std::isfinite(v) && v == std::trunc(v); }

int identname(const char* a, const char* b) { return !strcasecmp(a, b); }

int compis(int op, double a, double b)
{
    switch (op) {
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_GT: return a > b;
    case OP_LT: return a < b;
    case OP_GE: return a >= b;
    case OP_LE: return a <= b;
    default: return 0;
    }
}

void chgretu(int op, double& target, double v)
{
    switch (op) {
    case '*': target *= v; break;
    case '+': target += v; break;
    case '-': target -= v; break;
    case '/':
        if (v == 0) {
            if (nofloats) {
                target = 0;
                break;
            }
            errmsg("Can't divide by zero");
        }
        target /= v;
        break;
    case '&': target = to_int32(target) & to_int32(v); break;
    case '|': target = to_int32(target) | to_int32(v); break;
    case '^': target = to_int32(target) ^ to_int32(v); break;
    default: break;
    }
}

// The operator code of two characters, 0 when they form none.
static int log_code(int c1, int c2)
{
    if (c2 == '=') {
        if (c1 == '=') return OP_EQ;
        if (c1 == '>') return OP_GE;
        if (c1 == '<') return OP_LE;
        if (c1 == '!') return OP_NE;
    }
    if (c1 == '&' && c2 == '&') return OP_AND;
    if (c1 == '|' && c2 == '|') return OP_OR;
    if (c2 == ' ' && (c1 == '>' || c1 == '<')) return c1;
    return 0;
}

const char* taxname_no_taxonomy(int t)
{
    snprintf(junkstr, sizeof junkstr, "%s", taxname[t]);
    char* at = strchr(junkstr, '@');
    char* under = strstr(junkstr, "____");
    if (at && (!under || at < under)) *at = 0;
    else if (under) *under = 0;
    return junkstr;
}

// --- operands -----------------------------------------------------------------------------

static bool ends_token(int c)
{
    if (c <= ' ') return true;
    return strchr("{}[];<=>!()/*-@+&|\"',:", c) != nullptr;
}

// The word of an operand into str_space; the character that ended it is
// pushed back, a blank included, so that text after a number or a name keeps
// its spacing (a "$" word, a seek string, a quoted line).
static void read_token(int first)
{
    keep_setting<int> quotes(ignore_quotes);
    if (domacros) ignore_quotes = 1;
    bool number = isdigit(first);
    int len = 0, points = 0, c = first;
    for (;;) {
        if (ends_token(c)) break;
        if (c == '.' && ++points > 1) break;
        if (number && !isdigit(c) && c != '.') break;
        if (len >= MAX_TOKEN) {
            str_space[len] = 0;
            errmsg("Name too long:", str_space);
        }
        str_space[len++] = static_cast<char>(c);
        c = gtch();
    }
    str_space[len] = 0;
    if (c) ungtch();
}

// A category of the taxonomy at node n (its names joined by ",").
static bool taxonomy_group_is(int n, const char* word)
{
    const char* names = taxonomy_names[n];
    if (!names) return false;
    size_t len = strlen(word);
    for (const char* p = names; *p;) {
        const char* comma = strchr(p, ',');
        size_t n_len = comma ? static_cast<size_t>(comma - p) : strlen(p);
        if (n_len == len && !strncasecmp(p, word, len)) return true;
        if (!comma) break;
        p = comma + 1;
    }
    return false;
}

// Taxon, taxonomy-group and character names read as their numbers.
static int data_name_number(const char* word)
{
    if (!datatag || !taxname) return -1;
    for (int t = 0; t < nt; ++t)
        if (taxname[t] && identname(taxname[t], word)) return t;
    if (allow_taxonomy && taxonomy_names) {
        for (int t = 0; t < nt; ++t)
            if (taxname[t] && identname(taxname_no_taxonomy(t), word)) return t;
        for (int n = nt; n < nodz; ++n)
            if (taxonomy_group_is(n, word)) return n;
    }
    if (charnames)
        for (int c = 0; c < nc; ++c)
            if (charnames[c] && identname(charnames[c], word)) return c;
    return -1;
}

static double named_operand(int dollars)
{
    int cell = find_varname(str_space);
    if (cell >= 0) {
        if (show_matched_varname == 2) matched_varname = 1;
        return cell;
    }
    int found = 1;
    double v = internal_variable(found);
    if (found) return v;
    if (read_taxcharnames) {
        int n = data_name_number(str_space);
        if (n >= 0) return n;
    }
    if (dollars) return -1;
    errmsg("Unrecognized variable:", str_space);
}

static double bit_set()
{
    double sum = 0;
    for (;;) {
        int next = peep();
        if (next == '}') {
            gtnb();
            return sum;
        }
        // a set left open: the ';' stays to end the command
        if (next == ';') errmsg("Bit set not closed with '}'");
        double b = macnu();
        if (!is_whole(b) && !didparents) errmsg("Expected integral number");
        b = std::trunc(b);
        if (std::isnan(b)) b = 0;
        if (b < 0) errmsg("Cannot set negative bits: -", intvert(static_cast<long long>(std::fmin(-b, 1e15))));
        if (b > 29) errmsg("Can't store more than 30 bits (0-29) in variables");
        sum += static_cast<double>(1L << static_cast<int>(b));
    }
}

double macnu()
{
    // the caller's one-operand requests are taken before anything can fail,
    // so that an error leaves none of them for a later operand
    int dollars = is_for_dollars;
    is_for_dollars = 0;
    if (show_matched_varname == 1) {
        show_matched_varname = 2;
        matched_varname = 0;
    } else show_matched_varname = 0;
    nesting_guard guard;
    didparents = 0;
    int c = gtnb();
    bool negate = false;
    if (c == '-') {
        negate = true;
        c = gtnb();
        // a sign with no operand: the ';' stays to end the command
        if (c == ';') {
            ungtch();
            errmsg("Symbol", "';'", "found when expecting number or expression");
        }
    }
    double v;
    if (c == '(') {
        {
            // one parenthesized operand; the enclosing expression's depth
            // and mode come back however it ends, errors included
            keep_setting<int> depth(pares, 1);
            keep_setting<int> one_operand(stop_on_balance, 1);
            v = expresval();
        }
        didparents = 1;
    } else if (c == ';') {
        v = -1;
    } else if (c == '{') {
        v = bit_set();
    } else if (strchr("!&)*+-./<=>@[]|}", c) && c) {
        char sym[4] = {'\'', static_cast<char>(c), '\'', 0};
        errmsg("Symbol", sym, "found when expecting number or expression");
    } else {
        read_token(c);
        if (isdigit(static_cast<unsigned char>(str_space[0]))) v = strtod(str_space, nullptr);
        else if (!str_space[0]) {
            // a character that can start no operand (a quote with quotes ignored, ',' or ':')
            char sym[4] = {'\'', static_cast<char>(c), '\'', 0};
            errmsg("Symbol", sym, "found when expecting number or expression");
        } else v = named_operand(dollars);
    }
    return negate ? -v : v;
}

int imacnu()
{
    int dollars = is_for_dollars;
    double v = macnu();
    if (dollars && v == -1) return -1;
    if (!is_whole(v)) {
        if (!didparents) errmsg("Expected integral number");
        v = std::isnan(v) ? 0 : std::trunc(v);
    }
    return to_int32(v);
}

int braknu()
{
    if (gtnb() != '[') errmsg("Need opening brackets");
    return imacnu();
}

void matchbra()
{
    if (gtnb() != ']') errmsg("Need closing brackets");
}

// --- expressions -------------------------------------------------------------------------------

static bool echoing() { return doingif && macroreport && curproc && !reading_screen(); }

// The next character in operator position; in the bracket form "]" reads as
// ")" and "," as a ")" left for the caller.
static int operator_char(bool bracket)
{
    int c = gtnb();
    if (bracket) {
        if (c == ']') return ')';
        if (c == ',') {
            ungtch();
            found_comma = 1;
            return ')';
        }
    }
    return c;
}

static bool plain_after_operator(int c)
{
    return isalnum(c) || c == '\'' || c == '"' || c == '(' || c == ';' || c <= ' ';
}

double expresval_closing_tmp()
{
    double v;
    try {
        v = expresval();
    } catch (...) {
        closetmpproc();
        throw;
    }
    closetmpproc();
    return v;
}

// The parenthesis depth an expression found, back when an error abandons it,
// so that the next expression read starts level.
namespace {
struct depth_on_error {
    int saved = pares;
    int unwinding = std::uncaught_exceptions();
    depth_on_error() = default;
    ~depth_on_error()
    {
        if (std::uncaught_exceptions() > unwinding) pares = saved;
    }
    depth_on_error(const depth_on_error&) = delete;
    depth_on_error& operator=(const depth_on_error&) = delete;
};
} // namespace

double expresval()
{
    nesting_guard guard;
    depth_on_error depth;
    int first = gtnb();
    ++pares;
    bool bracket = false;
    if (first == '[') {
        ++pares;
        bracket = true;
        first = gtnb();
    }
    bool negate_first = false;
    if (first == '-') negate_first = true;
    else ungtch();
    if (strchr("&*+/=^|", first) && first) {
        char sym[2] = {static_cast<char>(first), 0};
        gtnb();
        errmsg("Cannot start expression with", sym);
    }
    double acc = 0, left = 0;
    int pending = '+', logic = 0;
    bool first_operand = true;
    for (;;) {
        // an operand
        bool is_not = false;
        int c = gtnb();
        while (c == '!') {
            is_not = true;
            if (echoing()) joinem(" !");
            c = gtnb();
        }
        double v;
        if (c == '(') {
            if (echoing()) joinem(" (");
            v = expresval();
        } else {
            // an expression that ends where an operand is due is its
            // command's error: the ';' stays, so the command ends there and
            // no later text is read as the rest of the expression
            if (c == ';') {
                ungtch();
                errmsg("Symbol", "';'", "found when expecting number or expression");
            }
            ungtch();
            v = macnu();
        }
        if (first_operand && negate_first) v = -v;
        if (is_not) v = v == 0 ? 1 : 0;
        first_operand = false;
        if (echoing()) myp(" %g", v);
        if (pending == '/' && v == 0) errmsg("Can't divide by zero");
        chgretu(pending, acc, v);
        if (logic == OP_AND) acc = left != 0 && acc != 0;
        else if (logic == OP_OR) acc = left != 0 || acc != 0;
        else if (logic) acc = compis(logic, left, acc);
        logic = 0;
        if (stop_on_balance && pares == 1) return acc;
        // an operator
        c = operator_char(bracket);
        if (!c || !strchr("!&()*+-/;<=>^|", c)) {
            char sym[2] = {static_cast<char>(c), 0};
            errmsg("Found illegal character in expression:", sym);
        }
        if (c == ')') {
            if (--pares <= 0) errmsg("Unbalanced ')' in expression");
            return acc;
        }
        if (c == ';') {
            if (stop_on_balance) errmsg("Found unexpected ';'");
            if (--pares != 0) errmsg("Unbalanced '(' in expression");
            return acc;
        }
        if (c == '(') errmsg("Found illegal character in expression:", "(");
        int code = 0, second = 0;
        if (strchr("!&<=>^|", c)) {
            int c2 = gtch();
            if (plain_after_operator(c2)) {
                ungtch();
                if (c == '<' || c == '>') code = c;
                else if (c == '=' || c == '!') {
                    char sym[2] = {static_cast<char>(c), 0};
                    errmsg("\nSymbol", sym, "is not a logical expression or operator");
                }
            } else {
                second = c2;
                code = log_code(c, c2);
                if (!code) {
                    char sym[3] = {static_cast<char>(c), static_cast<char>(c2), 0};
                    errmsg("\nSymbol", sym, "is not a logical expression or operator");
                }
            }
        }
        if (echoing()) {
            char op[4] = {' ', static_cast<char>(c), static_cast<char>(second), 0};
            joinem(op);
        }
        if (code) {
            left = code == OP_AND || code == OP_OR ? acc != 0 : acc;
            logic = code;
            acc = 0;
            pending = '+';
        } else pending = c;
    }
}
