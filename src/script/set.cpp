// "set": reads a variable reference, an optional operator and an
// expression, and stores the value (or the old value combined with it) in
// the cell reached; "set ref $text;" stores text in the cells from there on.
// Expressions are script/expr.cpp's; the whole-array forms plug in through
// set.h.
#include "script/set.h"
#include "script/macro.h"
#include "script/reader.h"
#include "script/varlist.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>

// The next non-blank character, not consumed, with "$" read as itself.
static int peek_plain()
{
    int was = ignore_dollars;
    ignore_dollars = 1;
    int c = gtnb();
    ungtch();
    ignore_dollars = was;
    return c;
}

// Integer cells: 32-bit arithmetic, wrapping on overflow; a zero divisor gives 0.
static int32_t int_combine(int op, int32_t old, int32_t v)
{
    uint32_t a = static_cast<uint32_t>(old), b = static_cast<uint32_t>(v);
    switch (op) {
    case '+': return static_cast<int32_t>(a + b);
    case '-': return static_cast<int32_t>(a - b);
    case '*': return static_cast<int32_t>(a * b);
    case '/':
        if (!v) return 0;
        if (old == INT32_MIN && v == -1) return INT32_MIN;
        return old / v;
    case '&': return old & v;
    case '|': return old | v;
    case '^': return old ^ v;
    default: return v;
    }
}

// Real cells: the bitwise operators work on the values as 32-bit integers and
// give the result as an unsigned 32-bit number.
static double real_combine(int op, double old, double v)
{
    switch (op) {
    case '+': return old + v;
    case '-': return old - v;
    case '*': return old * v;
    case '/': return old / v;
    case '&': return static_cast<uint32_t>(to_int32(old) & to_int32(v));
    case '|': return static_cast<uint32_t>(to_int32(old) | to_int32(v));
    case '^': return static_cast<uint32_t>(to_int32(old) ^ to_int32(v));
    default: return v;
    }
}

static void store(int c, int op, double v)
{
    if (nofloats) iusvar[c] = int_combine(op, iusvar[c], to_int32(v));
    else usvar[c] = real_combine(op, usvar[c], v);
}

// The report line of an assignment, with the subscripts as the reference gave them.
static void report(const var_ref_rec& r, int given, const int* subscripts, int text)
{
    numdims = given;
    for (int i = 0; i < given; ++i) dimis[i] = subscripts[i];
    show_usvar(r.number, r.base, r.cell, 0, text);
}

// Text from the input into the storage of cell c on, four bytes to each
// 32-bit word, at most Maxvars - c words, ended by a zero byte.
static void set_as_string(const var_ref_rec& r, int given, const int* subscripts, bool literal)
{
    int was = ignore_dollars;
    ignore_dollars = 1;
    gtnb();  // the '$'
    ignore_dollars = was;
    int c = r.cell;
    char* text = nofloats ? reinterpret_cast<char*>(iusvar + c) : reinterpret_cast<char*>(usvar + c);
    size_t room = static_cast<size_t>(Maxvars - c) * 4;   // bytes, the ending zero included
    size_t len = 0;
    auto put = [&](int ch) {
        if (len + 2 > room) errmsg("String too long (it exceeds variable", intvert(Maxvars - 1), ")");
        if (len % 4 == 0) memset(text + len, 0, 4);
        text[len++] = static_cast<char>(ch);
    };
    memset(text, 0, 4);
    auto next = [&]() { return literal ? truly_clean_gtch() : gtch(); };
    bool after_blank = false;
    int ch = next();
    for (;;) {
        if (ch == ';' || (ch == 0 && end_of_input())) break;
        if (isspace(ch)) {
            if (!after_blank || len == 0) put(ch);
            after_blank = true;
            ch = next();
            continue;
        }
        after_blank = false;
        if (ch == '&') {
            int code = imacnu();
            if (code < 1 || code > 255) errmsg("Character codes must be 1-255");
            put(code);
        } else if (ch == '.') {
            int following = next();
            if (following == ',') put(';');
            else {
                put('.');
                ch = following;
                continue;
            }
        } else put(ch);
        ch = next();
    }
    if (len % 4 == 0 && len < room) memset(text + len, 0, 4);
    if (macroreport) {
        int words = static_cast<int>(len / 4 + 1);
        myp("Copied string into user vars. %i-%i (%i cells)\n", r.number, r.number + words - 1, words);
        report(r, given, subscripts, 1);
    }
}

void setcom()
{
    script_checks();
    int c = peek_plain();
    bool literal = false;
    switch (c) {
    case ';': return;
    case '+':
    case '-':
        gtnb();
        blank_after_dollars = c == '+';
        spewem(c == '+' ? "Adding space in string conversions" : "Not adding space in string conversions");
        return;
    case '*':
    case '!':
    case ')':
    case ':': {
        gtnb();
        void (*op)() = c == ')' ? set_rotate_op : c == ':' ? set_mds_op : nullptr;
        if (op) op();
        else if ((c == '*' || c == '!') && set_array_op) set_array_op(c);
        else errmsg("set", charvert(c), "is not available in this version");
        return;
    }
    case '=':
        gtnb();
        literal = true;
        break;
    default: break;
    }
    var_ref_rec r;
    read_var_ref(r);
    int given = numdims, subscripts[MAXDIMS];
    for (int i = 0; i < given; ++i) subscripts[i] = dimis[i];
    int x = peek_plain();
    if (x == ';') errmsg("Set requires a value or expression");
    if (x == '$') {
        // text runs over the following cells: under protection 2 it may not
        // overwrite the chain cells of an array
        excep_raiser(r.base, given);
        set_as_string(r, given, subscripts, literal);
        return;
    }
    int op = 0;
    // "-" glued to a number or operand is a negative value, not an operator
    int after = input_peek(1);
    bool negative = x == '-' && after && !isspace(after) && after != '-' && after != '=';
    if (strchr("&*+-/^|", x) && !negative) {
        excep_raiser(r.base, given);
        gtnb();
        int y = gtch();
        if (y == x && (x == '+' || x == '-')) {
            store(r.cell, x, 1);
            if (macroreport) report(r, given, subscripts, 0);
            return;
        }
        if (y == '=') op = x;
        else if (x == '-' && isspace(y)) op = '-';
        else errmsg("Invalid syntax in set command");
    } else if (x == '=') {
        gtnb();
    }
    liststart = r.base;
    shifted_liststart = r.cell;
    dims_already_checked = 0;
    pares = 0;
    double v = expresval();
    if (!op) excep_raiser(r.base, given);
    store(r.cell, op, v);
    if (macroreport) report(r, given, subscripts, 0);
}
