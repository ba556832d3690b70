// Tables and arrays of the scripting language: "maketable" shows arrays as
// the shell's tables, and "maketable +" makes the tables that later commands
// print go into an array instead (the shell's table printers call the two
// storing routines here through its hooks).
#include "script/maketable.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <algorithm>
#include <cctype>
#include <cstring>

// Moves values between the script's variable store and the table printers, in both directions.
// maketablecom chooses the direction from the first character after the command: '+' records a
// target and raises write_tables_to_arrays, '-' lowers it, and other operands are copied into the
// arena and handed to a printer. A capture takes effect later, when a table reaches one of the
// storing routines through the hooks. The target therefore has to outlive the command, and the two
// state variables here carry it.
#define MAKETABLE_FILE_STATE(X, A) \
    X(state, int, array_for_tables_start, 0)                 /* the capture target as read */ \
    X(state, int, array_for_tables_shifted_start, 0)         /* the cell its subscripts reach */

VUK_FILE_STATE(MAKETABLE_FILE_STATE)

// The target of a capture, as isit_array checks list targets.
static void capture_target(int n)
{
    liststart = array_for_tables_start;
    shifted_liststart = array_for_tables_shifted_start;
    dims_already_checked = 0;
    isit_array(n, "List of table values");
}

static void copied(int n) { myp("Copied to array %i values from table (\"%s\")\n", n, tabletitle); }

static void store_table_ints(int n, const int* values)
{
    capture_target(n);
    for (int i = 0; i < n; ++i) putvar(array_for_tables_shifted_start + i, values[i]);
    // listsize holds the last index rather than the count: 5 values leave 4.
    listsize = n - 1;
    copied(n);
}

static void store_table_doubles(int n, const double* values)
{
    capture_target(n);
    for (int i = 0; i < n; ++i) putvar(array_for_tables_shifted_start + i, values[i]);
    listsize = n - 1;
    copied(n);
}

// The flag is raised only after the operand has been read and accepted, so a mistaken command
// leaves an earlier capture and its target as they were.
static void prepare_array_for_tables()
{
    var_ref_rec r;
    read_var_ref(r);
    // a word left after the array refuses the command before the capture starts
    refuse_words_left();
    array_for_tables_start = r.base;
    array_for_tables_shifted_start = r.cell;
    dims_already_checked = 0;
    write_tables_to_arrays = 1;
    spewem("Table values will be copied to array instead of written to screen");
}

// One array to show: its values (from the one-dimensional part reached) and count.
static int array_to_show(int** ints, double** reals)
{
    var_ref_rec r;
    keep_setting<int> one_operand(stop_on_balance, 1);
    pares = 0;
    int cell = read_var_ref(r);
    if (!var_in_store(cell)) maxvarerr();
    if (var_ndims(cell) != 1) errmsg("Scripting tables require one-dimensional arrays as input");
    int n = var_sizes(cell)[0];
    // With the first cell checked above, this covers the other end (cell 40 with 10 values checks
    // cell 49), so the copying loops need no test of their own.
    if (!var_in_store(static_cast<long>(cell) + n - 1)) maxvarerr();
    // Only one of the two outputs is set, chosen by the mode; the caller's other pointer stays as
    // it was.
    if (nofloats) {
        *ints = lo_alloc<int>(static_cast<uint32_t>(n) + 1);
        for (int i = 0; i < n; ++i) (*ints)[i] = iusvar[cell + i];
    } else {
        *reals = lo_alloc<double>(static_cast<uint32_t>(n) + 1);
        for (int i = 0; i < n; ++i) (*reals)[i] = usvar[cell + i];
    }
    return n;
}

static void show_arrays(bool pairs)
{
    int* ints = nullptr;
    double* reals = nullptr;
    int n = array_to_show(&ints, &reals);
    if (pairs) {
        int* second = nullptr;
        // Pairs are shown only under integer mode, so this call fills second and leaves reals
        // null.
        int m = array_to_show(&second, &reals);
        int size = std::max(n, m);
        int* both = lo_alloc<int>(static_cast<uint32_t>(size) + 1);
        for (int i = 0; i < size; ++i) {
            int lo = i < n ? ints[i] : 0;
            int hi = i < m ? second[i] : 0;
            // The first value takes the low 16 bits and the second the high 16: 3 and 2 give 2 *
            // 65536 + 3 = 131075. The mask keeps the sign bits of a negative first value out of
            // the upper half; values wider than 16 bits lose their upper bits.
            both[i] = static_cast<int>((static_cast<uint32_t>(lo) & 0xffff) | (static_cast<uint32_t>(hi) << 16));
        }
        ints = both;
        n = size;
    }
    int width = 0;
    if (gotc('=')) {
        if (!isdigit(peep())) errmsg("Expected max. table width after '='");
        width = imacnu();
    }
    strcpy(tabletitle, "Table");
    if (peep() != ';') {
        size_t k = 0;
        // Characters beyond the buffer are dropped but still read, so a long title cannot leave
        // text behind to be taken for a command.
        for (int c = gtch(); c > 0 && c != ';'; c = gtch())
            if (k < sizeof tabletitle - 1) tabletitle[k++] = static_cast<char>(c);
        tabletitle[k] = 0;
        if (!tabletitle[0]) strcpy(tabletitle, "Table");
        ungtch();
    }
    // With 20 values, '=8' passes 8, while '=0', '=30' or no width passes 20.
    int shown = width > 0 && width < n ? width : n;
    // These settings are shared with the printers, so the guards limit the change to this one
    // table.
    keep_setting<unsigned char> no_keys(breakable, 0);
    keep_setting<int> two(print_double_table, pairs ? 1 : 0);
    if (nofloats) {
        printable(0, shown, ints);
    } else {
        keep_setting<int> decimals(table_precision, macfloat_precision);
        printable_floats(0, shown, reals);
    }
}

void maketablecom()
{
    script_checks();
    if (!macprotmod) errmsg("Scripting tables not allowed under macro protection 0");
    int c = gtnb();
    switch (c) {
    case '-':
        refuse_words_left();
        write_tables_to_arrays = 0;
        return;
    case '+': prepare_array_for_tables(); return;
    // No break is needed, since errmsg does not return.
    case ';': errmsg("Expected name/number of the variable to show as table");
    case '*':
        if (peep() == ';') errmsg("Expected name/number of the variable to show as table");
        // Each pair is packed into the halves of one int, which has no room for reals.
        if (!nofloats) errmsg("Double tables allowed only under integer mode");
        show_arrays(true);
        return;
    // The character read is already the start of the operand, so it goes back before the array is
    // read.
    default: ungtch(); show_arrays(false);
    }
}

void maketable_startup()
{
    store_table_in_array_ints = store_table_ints;
    store_table_in_array_doubles = store_table_doubles;
}

#undef MAKETABLE_FILE_STATE
