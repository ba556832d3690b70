// "set *" and "set !": operands are read and checked whole before any cell is
// written, then the arrays are walked through their chains (a sub-array given
// with subscripts is an operand too). The operator codes also serve the
// element store of the parallel mode through operate_on.
#include "script/arrayops.h"
#include "script/control_state.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/runctl.h"
#include "script/vars.h"
#include "optim/sorttrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>
#include <string>

constexpr int OP_MUL = 1, OP_DIV = 2, OP_ADD = 4, OP_SUB = 8, OP_AND = 16, OP_OR = 32, OP_MAX = 64, OP_MIN = 128,
              OP_XOR = 256, OP_CONST = 512, OP_EQ = 1024, OP_NE = 2048, OP_GT = 4096, OP_LT = 8192, OP_GE = 0x4000,
              OP_LE = 0x8000, OP_RANDOM = 0x40000;
constexpr int RANDOM_MAX = 32767;

// One operand: an array (or sub-array) or a constant.
struct operand {
    bool constant = false;
    double value = 0;                     // the constant
    int base = 0;                         // the variable's base cell
    int subs = 0;                         // subscripts given
    int first = 0;                        // first cell of the array or sub-array
    int free_dims = 0;                    // dimensions left free
    int size(int level) const { return free_dims ? var_sizes(base)[subs + level] : 1; }
};

#define ARRAYOPS_FILE_STATE(X, A) \
    X(state, double, transconstisy_op, 0)                    /* the constant first operand of the walk */
VUK_FILE_STATE(ARRAYOPS_FILE_STATE)

double array_operation(double a, double b)
{
    switch (daopis & 0xffff) {
    case OP_MUL: return a * b;
    case OP_DIV:
        // integer cells cannot hold the quotient of a division by zero: 0, as
        // "set" stores
        if (nofloats && b == 0) return 0;
        return a / b;
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_AND: return to_int32(a) & to_int32(b);
    case OP_OR: return to_int32(a) | to_int32(b);
    case OP_MAX: return a > b ? a : b;
    case OP_MIN: return a < b ? a : b;
    case OP_XOR: return to_int32(a) ^ to_int32(b);
    case OP_CONST:
        if (daopis & OP_RANDOM) {
            int n = to_int32(transconstisy_op) + 1;
            int r = macrand();
            return n ? r % n : r;
        }
        return a;
    case OP_EQ: return a == b;
    case OP_NE: return a != b;
    case OP_GT: return a > b;
    case OP_LT: return a < b;
    case OP_GE: return a >= b;
    case OP_LE: return a <= b;
    default: return a;
    }
}

static void need_protection()
{
    if (!macprotmod) errmsg("Option is valid only with protection mode 1 or 2");
}

// Reads a reference (by number or by name, as by_name asks) with its
// subscripts into o.
static void read_array(operand& o, bool by_name)
{
    int c = peep();
    if (by_name && (isdigit(c) || c == '(' || c == '-')) errmsg("Arrays must be specified with names, not numbers");
    var_ref_rec r;
    int cell = read_var_ref(r);
    if (!var_in_store(cell)) maxvarerr();
    if (by_name && !r.named) errmsg("Arrays must be specified with names, not numbers");
    o.constant = false;
    o.base = r.base;
    o.subs = numdims;
    int dims = var_ndims(r.base);
    o.free_dims = dims > numdims ? dims - numdims : 0;
    if (!numdims || !o.free_dims) o.first = numdims ? cell : r.base;
    else o.first = var_chain(cell);
}

static void read_constant(operand& o)
{
    o.constant = true;
    o.value = macnu();
}

static bool starts_constant(int c) { return c == '(' || isdigit(c); }

// The walk: every element of x at the last free level gets the operation of
// the elements of y and z; the levels above follow the chains. With write
// off it only checks that every cell it would touch exists.
static void op_arrays(const operand& x, const operand& y, const operand& z, int bx, int by, int bz, bool write)
{
    int n = x.size(dimdepth);
    if (!y.constant && y.size(dimdepth) < n) n = y.size(dimdepth);
    if (!z.constant && z.size(dimdepth) < n) n = z.size(dimdepth);
    auto check = [](const operand& o, int b, int count) {
        if (!o.constant && (!var_in_store(b) || !var_in_store(static_cast<long>(b) + count - 1)))
            errmsg("Variable does not exist");
    };
    if (!write) {
        check(x, bx, n);
        check(y, by, n);
        check(z, bz, n);
    }
    ++dimdepth;
    int levels = x.free_dims ? x.free_dims : 1;
    if (dimdepth >= levels) {
        if (write) {
            bool fill = (daopis & 0xffff) == OP_CONST;
            for (int i = 0; i < n; ++i) {
                double a = y.constant ? y.value : getvar(by + i);
                double b = fill ? 0 : z.constant ? z.value : getvar(bz + i);
                putvar(bx + i, array_operation(a, b));
            }
        }
    } else {
        for (int i = 0; i < n; ++i) {
            int nx = var_chain(bx + i);
            int ny = y.constant ? 0 : var_chain(by + i);
            int nz = z.constant ? 0 : var_chain(bz + i);
            op_arrays(x, y, z, nx, ny, nz, write);
        }
    }
    --dimdepth;
}

static int operator_code(int c)
{
    switch (c) {
    case '*': return OP_MUL;
    case '/': return OP_DIV;
    case '+': return OP_ADD;
    case '-': return OP_SUB;
    case '&': return OP_AND;
    case '|': return OP_OR;
    case '>': return OP_MAX;
    case '<': return OP_MIN;
    case '^': return OP_XOR;
    default: return 0;
    }
}

// The operator after the first source (step 6 of the reading).
static int read_operator(const operand& y, operand& z)
{
    int c = gtnb();
    if (int code = operator_code(c)) return code;
    switch (c) {
    case '=':
        if (gtch() != '=') errmsg("Wrong symbol; did you mean \"==\"?");
        return OP_EQ;
    case '!':
        if (gtch() != '=') errmsg("Wrong symbol; did you mean \"!=\"?");
        return OP_NE;
    case '?': {
        int d = gtch();
        if (d != '>' && d != '<') errmsg("Wrong symbol; did you mean \"?>\" or \"?<\"?");
        bool equal = gtch() == '=';
        if (!equal) ungtch();
        if (d == '>') return equal ? OP_GE : OP_GT;
        return equal ? OP_LE : OP_LT;
    }
    case ';':
        ungtch();
        if (y.constant) return OP_CONST;
        z.constant = true;
        z.value = 0;
        return OP_ADD;
    default: errmsg("Expected operator");
    }
}

void set_whole_rays()
{
    need_protection();
    operand x, y, z;
    read_array(x, false);
    int c = peep();
    if (c == ';') errmsg("Value or expression required");
    int code = OP_CONST;
    bool random = false;
    bool operator_read = false;
    if (c == '*') {
        gtnb();
        if (gtch() == '=') {
            ungtch();
            ungtch();
        } else {
            ungtch();
            random = true;
        }
    }
    if (random) {
        int n = imacnu();
        if (n > RANDOM_MAX) errmsg("Maximum value for random numbers is 32767");
        y.constant = true;
        y.value = n;
        operator_read = true;
    } else if (starts_constant(c)) {
        read_constant(y);
    } else if (operator_code(c)) {
        gtnb();
        int d = gtch();
        if (c != '-' && d != '=') errmsg("Invalid syntax in set command");
        code = operator_code(c);
        operator_read = true;
        if (d == '=') {
            if (c == '<' || c == '>') myerr("Invalid operator: %c=", c);
            y = x;
        } else {
            read_array(y, true);
        }
    } else {
        if (c == '=') gtnb();
        if (starts_constant(peep())) errmsg("Arrays must be specified with names, not numbers");
        read_array(y, true);
    }
    if (!operator_read) code = read_operator(y, z);
    if (code != OP_CONST && !z.constant && !random) {
        if (starts_constant(peep())) read_constant(z);
        else read_array(z, true);
    }
    if (!random) {
        if (!y.constant && y.free_dims != x.free_dims) errmsg("Dimensions of arrays to operate do not match!");
        if (!z.constant && code != OP_CONST && z.free_dims != x.free_dims)
            errmsg("Dimensions of arrays to operate do not match!");
    }
    // a fill has no second operand; a random fill draws per element, with y
    // the bound
    if (code == OP_CONST) z.constant = true;
    daopis = code | (random ? OP_RANDOM : 0);
    transconstisy_op = y.value;
    dimdepth = 0;
    op_arrays(x, y, z, x.first, y.first, z.first, false);
    dimdepth = 0;
    op_arrays(x, y, z, x.first, y.first, z.first, true);
    daopis = 0;
}

// A reference by name leaving exactly one free dimension, for "set !".
static void read_one_dim(operand& o)
{
    read_array(o, true);
    if (o.free_dims != 1) errmsg("One-dim arrays required");
}

static const char* name_of(int base) { return usvarname[base] ? usvarname[base] : intvert(base); }

void sort_rays()
{
    need_protection();
    operand a, b;
    read_one_dim(a);
    if (peep() == ';') errmsg("A second (source) variable is required");
    read_one_dim(b);
    int n = a.size(0);
    if (b.size(0) != n) {
        std::string an = name_of(a.base), bn = name_of(b.base);
        myerr("Arrays \"%s\" and \"%s\" have different sizes (%s=%i and %s=%i)", an.c_str(), bn.c_str(), an.c_str(), n,
              bn.c_str(), b.size(0));
    }
    if (!var_in_store(a.first) || !var_in_store(static_cast<long>(a.first) + n - 1) || !var_in_store(b.first)
        || !var_in_store(static_cast<long>(b.first) + n - 1))
        errmsg("Variable does not exist");
    low_mark release;
    double* values = lo_alloc<double>(static_cast<uint32_t>(n));
    int* order = lo_alloc<int>(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) values[i] = getvar(b.first + i);
    mysorter(values, order, n);
    for (int i = 0; i < n; ++i) putvar(a.first + i, order[i]);
}

void arrayops_startup() { operate_on = array_operation; }
