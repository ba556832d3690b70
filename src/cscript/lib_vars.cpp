// Scripting-language variables from C scripts: vardec, vardel, getvardims,
// lastvardim, varget and varset. Arrays are chains of cells: the cells of an
// outer level hold the first cell of each sub-array, and the C side mirrors
// them with arrays of pointers.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/safemem.h"
#include "script/macro.h"
#include "script/varlist.h"
#include "script/vars.h"
#include "shell/blocks.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/util.h"
#include <cstdarg>
#include <cstring>
#include <vector>

// Sizes found by the last successful getvardims, for lastvardim to read. They start as zeros and a
// failed call leaves them alone, so a script has to call getvardims first for the variable it
// means.
static int my_vardims[MAXDIMS];

static void check_macros_on()
{
    if (!domacros) macroonoff('=');
}


// Declares by running the program's own var command on a text made here: name "x" with sizes 3 and
// 4 gives "var: x[3 4 ]; return=; ". Without sizes the brackets are left out.
static void x_vardec(int count, char* name, ...)
{
    va_list ap;
    va_start(ap, name);
    guarded([&] {
        std::vector<int> dims = optional_numbers(count, ap);
        va_end(ap);
        if (!name) script_fail("Name of variable can't be NULL");
        if (strlen(name) > VARNAME_MAX) script_fail("Variable name too long (max. %i characters)", VARNAME_MAX);
        check_macros_on();
        std::string text = "var: ";
        text += name;
        if (!dims.empty()) {
            text += '[';
            for (int d : dims) text += std::to_string(d) + " ";
            text += ']';
        }
        text += "; return=; ";
        snprintf(xstring, XSTRING_SIZE, "%s", text.c_str());
        size_t n = strlen(xstring);
        // BLOCK_END takes the place of the closing zero and a new zero follows, so xstring must
        // have one byte to spare beyond the text and its zero.
        xstring[n] = BLOCK_END;
        xstring[n + 1] = 0;
        // the names stay; the private-variable shift of the script's own
        // input is what it was (an array's block may leave it moved)
        int shift = addatvar;
        fake_cmd_loop_for_picoc(xstring);
        addatvar = shift;
        initVukPicoEnv();
    });
}

static void x_vardel(char* name)
{
    guarded([&] {
        if (!name) script_fail("Name of variable can't be NULL");
        if (strlen(name) > VARNAME_MAX) script_fail("Variable name too long (max. %i characters)", VARNAME_MAX);
        check_macros_on();
        // The 16 spare bytes have to hold "- ", "; " and the closing zero, 5 in all, around the
        // longest name allowed. A name of "-" is sent as a single dash, not as a dash followed by
        // a name.
        char text[VARNAME_MAX + 16];
        if (!strcmp(name, "-")) snprintf(text, sizeof text, "- ; ");
        else snprintf(text, sizeof text, "- %s; ", name);
        unsigned char silent_was = silent;
        const char* command_was = current_command;
        tmp_input(text, nullptr);
        // Read after tmp_input and put back before closetmpproc, so that saving and restoring both
        // act on the curproc that tmp_input leaves.
        int loop_base = curproc->loop_base;
        curproc->loop_base = giveme_atloop();
        set_addatloop(curproc->loop_base, addatvar);
        // Needed after varcom returns and also when it throws: without it the temporary input
        // would stay open, and silent and current_command could stay changed.
        auto restore = [&] {
            silent = silent_was;
            current_command = command_was;
            curproc->loop_base = loop_base;
            closetmpproc();
        };
        try {
            // varcom is called directly, so the name of the running command is set by hand.
            snprintf(cmdname, sizeof cmdname, "var");
            current_command = "var";
            varcom();
        } catch (...) {
            restore();
            throw;
        }
        restore();
        initVukPicoEnv();
    });
}

// Gives the number of the variable's first cell, for getvardims and the transfers. missing is used
// as a format with name as its one argument, so it must hold a single %s. Macros are turned on
// before the search.
static int find_named(const char* name, const char* missing)
{
    if (!name) script_fail("Name of variable can't be NULL");
    check_macros_on();
    int v = find_varname(name);
    if (v < 0) script_fail(missing, name);
    return v;
}

static int x_getvardims(char* name)
{
    return guarded([&] {
        if (!macprotmod) script_fail("Dimensions of VUK variables recorded only under \"macro prot 1\" or more");
        int v = find_named(name, "No variable named \"%s\"");
        int n = var_ndims(v);
        const var_dims_rec& sizes = *vardimis[v];
        // Places past the last dimension are set to 0, so nothing is left over from an earlier
        // variable: a 3 x 4 variable returns 2 and leaves 3, 4 and zeros.
        for (int d = 0; d < MAXDIMS; ++d) my_vardims[d] = d < n ? sizes.dim[d] : 0;
        return n;
    });
}

static int x_lastvardim(int d)
{
    return guarded([&] {
        if (d < 0 || d >= MAXDIMS) script_fail("No variable has that many dimensions");
        return my_vardims[d];
    });
}

namespace {
// One transfer between a variable and a C array.
struct transfer {
    int dims[MAXDIMS];                    // sizes (basdim)
    int dimnest;                          // dimensions (1 for a scalar)
    const std::vector<int>* index;        // requested positions, one per leading dimension
    int direction;                        // 0 variable to array, 1 array to variable
    const char* name;

    // pick and count together narrow a transfer: a dimension with a requested index is visited
    // once, at that index, and the others from 0 up to their size. A 3 x 4 variable with index 2
    // has count(0) = 1 and pick(0, 0) = 2, then count(1) = 4 with positions 0 to 3.
    int pick(int depth, int p) const { return depth < static_cast<int>(index->size()) ? (*index)[depth] : p; }
    int count(int depth) const
    {
        if (depth >= MAXDIMS) return 0;
        return depth < static_cast<int>(index->size()) ? 1 : dims[depth];
    }

    // Every cell is checked against the store before it is read or written:
    // a chain cell overwritten by a script would otherwise lead anywhere.
    void check_cell(long at) const
    {
        if (!var_in_store(at)) script_fail("Variable \"%s\" leads to cell %li, outside the variables", name, at);
    }

    // Checks every array of the script against the part of the variable it
    // takes or gives (pointers for every dimension but the last, doubles for
    // the last) before a value moves.
    void checkroom(int cell, void* c, int depth) const
    {
        if (!c) script_fail("Array for variable \"%s\" can't be NULL", name);
        int n = count(depth);
        if (n <= 0) return;
        const bool rows = depth < dimnest - 1;
        // Positions on the C side are those of the variable, not shifted to 0, so an array must
        // reach as far as the last one used. With index 2 in the first dimension n is 1 but items
        // is 3: c[2] is used, while c[0] and c[1] are not followed.
        size_t items = static_cast<size_t>(pick(depth, n - 1)) + 1;
        const size_t bytes = count_bytes(items, rows ? sizeof(void*) : sizeof(double));
        // rows of pointers are read either way; the values are read by varset
        if (rows || direction) need_to_read(direction ? "varset" : "varget", c, bytes);
        else need_room("varget", c, bytes);
        if (!rows) return;
        for (int k = 0; k < n; ++k) {
            int p = pick(depth, k);
            // The chain cell is tested before var_chain follows it; the script's pointer at the
            // same position is then checked by the recursive call, NULL included.
            check_cell(static_cast<long>(cell) + p);
            checkroom(var_chain(cell + p), static_cast<void**>(c)[p], depth + 1);
        }
    }

    // Visits the same positions as checkroom, which must have passed first, since the script's
    // pointers are followed here without a test. Outer levels go down through var_chain on one
    // side and the array of pointers on the other; the last level moves the doubles. Value cells
    // get their check here, just before each one moves.
    void copyprocess(int cell, void* c, int depth) const
    {
        for (int k = 0; k < count(depth); ++k) {
            int p = pick(depth, k);
            check_cell(static_cast<long>(cell) + p);
            if (depth < dimnest - 1) {
                copyprocess(var_chain(cell + p), static_cast<void**>(c)[p], depth + 1);
            } else {
                double* v = static_cast<double*>(c) + p;
                if (direction == 0) *v = getvar(cell + p);
                else putvar(cell + p, *v);
            }
        }
    }
};

// Shared by varget and varset, which differ in direction. The variable's sizes and the requested
// indices are made into a transfer, and the script's arrays are then checked in full before
// copying starts, so a NULL row stops it with no value moved.
void var_transfer(int count, void* c, const char* name, va_list ap, int direction)
{
    std::vector<int> index = optional_numbers(count, ap);
    if (nofloats)
        script_fail(direction == 0 ? "Cannot copy from VUK variables to C arrays under \"macfloat int\""
                                   : "Cannot copy from C arrays to VUK variables under \"macfloat int\"");
    if (!macprotmod) script_fail("Dimensions of VUK variables recorded only under \"macro prot 1\" or more");
    int v = find_named(name, "Variable \"%s\" not found");
    transfer t{};
    int n = var_ndims(v);
    // A scalar is treated as an array of one dimension and size 1, so the C side is a plain
    // double* and the one index accepted is 0.
    t.dimnest = n ? n : 1;
    if (n) {
        const var_dims_rec& sizes = *vardimis[v];
        for (int d = 0; d < MAXDIMS; ++d) t.dims[d] = d < n ? sizes.dim[d] : 0;
    } else {
        t.dims[0] = 1;
    }
    // Fewer indices than dimensions select a whole part; as many as there are select one value, so
    // 1 and 2 for a 3 x 4 variable move c[1][2] alone.
    if (static_cast<int>(index.size()) > t.dimnest)
        script_fail("Variable \"%s\" has %i dimensions,\ncan't specify %i dimensions for transferring values ", name,
                    n, static_cast<int>(index.size()));
    for (size_t d = 0; d < index.size(); ++d)
        if (index[d] < 0 || index[d] >= t.dims[d])
            script_fail("Index %i out of range for dimension %i of variable \"%s\" (size %i)", index[d],
                        static_cast<int>(d), name, t.dims[d]);
    // Just the address is kept, so index has to outlive both walks below.
    t.index = &index;
    t.direction = direction;
    t.name = name;
    t.checkroom(v, c, 0);
    t.copyprocess(v, c, 0);
}
}  // namespace

static void x_varget(int count, void* save, char* name, ...)
{
    va_list ap;
    va_start(ap, name);
    guarded([&] {
        var_transfer(count, save, name, ap, 0);
        va_end(ap);
    });
}

static void x_varset(int count, void* values, char* name, ...)
{
    va_list ap;
    va_start(ap, name);
    guarded([&] {
        var_transfer(count, values, name, ap, 1);
        va_end(ap);
    });
}

static const xfunction_rec variable_rows[] = {
    {reinterpret_cast<const void*>(x_vardec), "void vardec(char*,...);",
     "void vardec (char* name, ... [int dims])Declares a VUK variable (with up to 5 dimension sizes); its name\nis "
     "removed when the script ends",
     xargs::numbers, 1},
    {reinterpret_cast<const void*>(x_vardel), "void vardel(char*);",
     "void vardel (char* name )Removes the names of VUK variables from name on (\"-\": those of\nthe current input "
     "file)",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_getvardims), "int getvardims(char*);",
     "int getvardims (char* varname)Number of dimensions of a VUK variable (0 = not an array);\nthe sizes are "
     "given by lastvardim()",
     xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_lastvardim), "int lastvardim(int);",
     "int lastvardim (int D)Size of dimension D of the variable of the last getvardims()", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_varget), "void varget(void*,char*,...);",
     "void varget (void* save, char* name , ... [int dims] )Copies the values of a VUK variable into save (arrays "
     "of pointers\nfor every dimension but the last, doubles for the last); with\nindices, only that part",
     xargs::numbers, 2},
    {reinterpret_cast<const void*>(x_varset), "void varset(void*,char*,...);",
     "void varset (void* values, char* name , ... [int dims] )Copies values into a VUK variable (laid out as for "
     "varget)",
     xargs::numbers, 2},
};

xfamily variable_functions() { return {variable_rows, static_cast<int>(std::size(variable_rows))}; }
