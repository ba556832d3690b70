// "set *" and "set !": operands are read and checked whole before any cell is
// written, then the arrays are walked through their chains (a sub-array given
// with subscripts is an operand too). The operator codes also serve the
// element store of the parallel mode through operate_on.
#include "script/arrayops.h"
#include "script/control_state.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/runctl.h"
#include "script/set.h"
#include "script/vars.h"
#include "optim/sorttrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstring>
#include <string>

constexpr int ARR_MUL = 1, ARR_DIV = 2, ARR_ADD = 4, ARR_SUB = 8, ARR_AND = 16, ARR_OR = 32, ARR_MAX = 64, ARR_MIN = 128,
              ARR_XOR = 256, ARR_CONST = 512, ARR_EQ = 1024, ARR_NE = 2048, ARR_GT = 4096, ARR_LT = 8192, ARR_GE = 0x4000,
              ARR_LE = 0x8000, ARR_RANDOM = 0x40000;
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
    case ARR_MUL: return a * b;
    case ARR_DIV:
        // integer cells cannot hold the quotient of a division by zero: 0, as
        // "set" stores
        if (nofloats && b == 0) return 0;
        return a / b;
    case ARR_ADD: return a + b;
    case ARR_SUB: return a - b;
    case ARR_AND: return to_int32(a) & to_int32(b);
    case ARR_OR: return to_int32(a) | to_int32(b);
    case ARR_MAX: return a > b ? a : b;
    case ARR_MIN: return a < b ? a : b;
    case ARR_XOR: return to_int32(a) ^ to_int32(b);
    case ARR_CONST:
        if (daopis & ARR_RANDOM) {
            int n = to_int32(transconstisy_op) + 1;
            int r = macrand();
            return n ? r % n : r;
        }
        return a;
    case ARR_EQ: return a == b;
    case ARR_NE: return a != b;
    case ARR_GT: return a > b;
    case ARR_LT: return a < b;
    case ARR_GE: return a >= b;
    case ARR_LE: return a <= b;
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
            bool fill = (daopis & 0xffff) == ARR_CONST;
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
    case '*': return ARR_MUL;
    case '/': return ARR_DIV;
    case '+': return ARR_ADD;
    case '-': return ARR_SUB;
    case '&': return ARR_AND;
    case '|': return ARR_OR;
    case '>': return ARR_MAX;
    case '<': return ARR_MIN;
    case '^': return ARR_XOR;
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
        return ARR_EQ;
    case '!':
        if (gtch() != '=') errmsg("Wrong symbol; did you mean \"!=\"?");
        return ARR_NE;
    case '?': {
        int d = gtch();
        if (d != '>' && d != '<') errmsg("Wrong symbol; did you mean \"?>\" or \"?<\"?");
        bool equal = gtch() == '=';
        if (!equal) ungtch();
        if (d == '>') return equal ? ARR_GE : ARR_GT;
        return equal ? ARR_LE : ARR_LT;
    }
    case ';':
        ungtch();
        if (y.constant) return ARR_CONST;
        z.constant = true;
        z.value = 0;
        return ARR_ADD;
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
    int code = ARR_CONST;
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
    if (code != ARR_CONST && !z.constant && !random) {
        if (starts_constant(peep())) read_constant(z);
        else read_array(z, true);
    }
    if (!random) {
        if (!y.constant && y.free_dims != x.free_dims) errmsg("Dimensions of arrays to operate do not match!");
        if (!z.constant && code != ARR_CONST && z.free_dims != x.free_dims)
            errmsg("Dimensions of arrays to operate do not match!");
    }
    // a fill has no second operand; a random fill draws per element, with y
    // the bound
    if (code == ARR_CONST) z.constant = true;
    daopis = code | (random ? ARR_RANDOM : 0);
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

void arrayops_startup()
{
    operate_on = array_operation;
    set_array_op = [](int c) {
        if (c == '*') set_whole_rays();
        else sort_rays();
    };
}

#undef ARRAYOPS_FILE_STATE
