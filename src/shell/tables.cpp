// Table printers: per-item values printed as a grid of ten columns (framed
// with code page 437 box characters, or plain), or as groups of labelled
// items; integer and real forms, pair (minimum-maximum) tables, the hooks that
// hand a table to a script instead, the command "tables", and the on/off
// switch reader shared by settings commands.
#include "shell/tables.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// Box-drawing characters of code page 437.
constexpr int BOX_TOP_LEFT = 0xDA, BOX_HORIZONTAL = 0xC4, BOX_TEE_DOWN = 0xC2, BOX_TOP_RIGHT = 0xBF;
constexpr int BOX_VERTICAL = 0xB3, BOX_CROSS = 0xC5, BOX_TEE_LEFT = 0xB4;
constexpr int BOX_BOTTOM_LEFT = 0xC0, BOX_TEE_UP = 0xC1, BOX_BOTTOM_RIGHT = 0xD9;
constexpr uint32_t EMPTY_HALF = 0xffff;   // a half of a pair table value with nothing in it

// --- what the items are ---------------------------------------------------------------------

// The data tell landmark configurations and continuous characters apart and
// name the items (shell/hooks.h).
static bool landmark_char(int c) { return datonlytag && table_landmark_char(c); }
static int continuous_chars() { return datonlytag ? table_continuous_chars() : 0; }

// When the items are not characters the empty record comes back, and the optional printers, which
// test its names pointer, then look for taxon names or fall back to item numbers.
static table_names_rec char_names() { return ischartable ? table_names(table_item::character, 0) : table_names_rec{}; }

// Taxon names need both the kind of table and the user's choice of names. The real printer passes
// need_data as true and so also asks for a data set, while the integer printer passes false.
static table_names_rec tax_names(bool need_data)
{
    if (!istaxtable || !usetaxnames || (need_data && !datatag)) return {};
    return table_names(table_item::taxon, 0);
}

// A record may name fewer items than the table has. An index at or past count gives null, which
// name_label turns into the item's number.
static const char* name_of(const table_names_rec& names, int i) { return i < names.count ? names.names[i] : nullptr; }

// --- common start and end of every printer -------------------------------------------------------

static const char* code_text(long v)
{
    // Each text is six characters wide, the base width of a grid cell, so a caller has to add just
    // the extra blanks of a wider cell. Null means that the value is not a code and prints as a
    // number.
    switch (v) {
    case -1: return "    --";
    case -2: return "    Y ";
    case -3: return "    N ";
    case -4: return "      ";
    case -5: return "    X ";
    default: return nullptr;
    }
}

static void no_pairs_to_arrays()
{
    // A pair is two 16-bit halves packed into one int, so copying it as a single number would hand
    // the script neither the minimum nor the maximum.
    if (print_double_table) errmsg("Sorry, cannot copy tables with double values to arrays");
}

// A running C script that collects tables gets a copy of the values first;
// the scripting arrays, when they asked for the table's values, take the
// table instead of the screen (true: nothing is printed).
template <class T> static bool table_to_scripts(int end, T* values)
{
    constexpr bool ints = std::is_same_v<T, int>;
    // Collecting does not replace printing: the copy is made and the function goes on, so the
    // table still reaches the screen unless the arrays take it too. Room is checked for end values
    // before the first one is written. The copy starts at item 0, not at the first item to be
    // printed, so a script's index equals the item number.
    if (save_tablevals_to_picoc && picoc_collectable) {
        no_pairs_to_arrays();
        check_collected_room(end);
        for (int i = 0; i < end; ++i) picoc_collectable[i] = static_cast<double>(values[i]);
    }
    // The printers call this before they make their table_print_guard. When the arrays take the
    // table, no title is written and breakable is left alone.
    if (!write_tables_to_arrays) return false;
    no_pairs_to_arrays();
    if constexpr (ints) store_table_in_array_ints(end, values);
    else store_table_in_array_doubles(end, values);
    return true;
}

// Breakable is off while a table prints; it comes back however the table ends.
struct table_print_guard {
    // This initializer runs before the constructor's body clears breakable, so it saves the value
    // that was in force before the table.
    unsigned char breakable_was = breakable;
    bool integer;
    explicit table_print_guard(bool is_integer) : integer(is_integer)
    {
        spewem(tabletitle);
        breakable = 0;
    }
    // An integer table also ends pair mode, so print_double_table holds for one table and must be
    // set again for the next. The integer printers copy the flag into a local while the guard is
    // alive.
    ~table_print_guard()
    {
        breakable = breakable_was;
        if (integer) print_double_table = 0;
    }
};

// The grid of the default format: rows of ten items from the multiple of ten
// at or below first, each cell written by cell(i) in 6 + extra characters.
template <class Cell> static void print_grid(int first, int end, int extra, Cell cell)
{
    // With first 12 and end 25 the rows start at 10 and 20. Cells 10 and 11 are still written
    // through cell(i), so the caller must have put something printable there, and 25 to 29 are
    // padded with blanks. A table that ends at item 9 or before has a single row and shows just
    // end columns.
    if (end <= 0) return;
    int start = first / 10 * 10;
    int cols = end <= 9 ? end : 10;
    int width = 6 + extra;
    auto line_of = [](int n) {
        for (int i = 0; i < n; ++i) spewch(BOX_HORIZONTAL);
    };
    if (!linux_trees) {
        // The seven blanks stand over the row label below, which is one border character and a
        // number of width 6.
        spewspx(7);
        spewch(BOX_TOP_LEFT);
        line_of(width);
        for (int k = 1; k < cols; ++k) {
            spewch(BOX_TEE_DOWN);
            line_of(width);
        }
        spewch(BOX_TOP_RIGHT);
        newln();
        spewspx(7);
        // A heading cell is four blanks, a plus sign, the digit and the extra blanks, which makes
        // 6 + extra, the same as a value cell. The digit is added to the row's label to get the
        // item: row 20 under +3 is item 23.
        for (int k = 0; k < cols; ++k) {
            spewch(BOX_VERTICAL);
            spewspx(4);
            spewch('+');
            spewch('0' + k);
            spewspx(extra);
        }
        spewch(BOX_VERTICAL);
        newln();
        spewch(BOX_TOP_LEFT);
        line_of(6);
        for (int k = 0; k < cols; ++k) {
            spewch(BOX_CROSS);
            line_of(width);
        }
        spewch(BOX_TEE_LEFT);
        newln();
        for (int row = start; row < end; row += 10) {
            spewch(BOX_VERTICAL);
            tojoin(wintvert(6, row));
            int i = row;
            for (; i < row + 10 && i < end; ++i) {
                spewch(BOX_VERTICAL);
                cell(i);
            }
            // Padding closes the last row of a full-width grid. A narrower grid needs none,
            // because its one row ends exactly at its last column.
            if (cols == 10) {
                for (; i < row + 10; ++i) {
                    spewch(BOX_VERTICAL);
                    spewspx(width);
                }
            }
            spewch(BOX_VERTICAL);
            newln();
        }
        spewch(BOX_BOTTOM_LEFT);
        line_of(6);
        for (int k = 0; k < cols; ++k) {
            spewch(BOX_TEE_UP);
            line_of(width);
        }
        spewch(BOX_BOTTOM_RIGHT);
        newln();
        return;
    }
    // The plain form replaces each border by one blank, so a column takes 7 + extra characters.
    // The heading puts its digit in the seventh of them, under which the sixth character of the
    // cell falls.
    newln();
    spewspx(7);
    for (int k = 0; k < cols; ++k) {
        spewspx(6);
        spewch('0' + k);
        spewspx(extra);
    }
    newln();
    spewspx(7 + cols * (7 + extra));
    newln();
    for (int row = start; row < end; row += 10) {
        spewch(' ');
        tojoin(wintvert(6, row));
        for (int i = row; i < row + 10 && i < end; ++i) {
            spewch(' ');
            cell(i);
        }
        newln();
    }
    newln();
}

static int text_length(long long v)
{
    char text[32];
    return snprintf(text, sizeof text, "%lld", v);
}

// The minimum is in the low 16 bits and the maximum in the high 16. The cast to unsigned comes
// before the shift so that a set top bit does not spread: a minimum of 5 with no maximum is
// 0xffff0005, a negative int, and its high half must still come out as 0xffff.
static uint32_t low_half(int v) { return static_cast<uint32_t>(v) & 0xffff; }
static uint32_t high_half(int v) { return static_cast<uint32_t>(v) >> 16; }

// --- integer tables ---------------------------------------------------------------------------------

// A code text in a cell extra characters wider than the code, centred.
static void centred_code(const char* code, int extra)
{
    // An odd blank goes to the right: with extra 3 there is one blank before the code and two
    // after it.
    spewspx(extra / 2);
    tojoin(code);
    spewspx(extra - extra / 2);
}

static void pair_cell(int v, int m, int extra)
{
    // Codes are tested on the whole value first, because -1 to -5 also have low halves with the
    // top bit set and would otherwise all look like pairs without a minimum. That same bit limits
    // a printable minimum to 32767.
    const char* code = code_text(v);
    if (code || static_cast<int16_t>(low_half(v)) < 0) {
        // codes, and pairs with no minimum, print as codes ("  --- " for none)
        if (v == -1 || !code) code = "  --- ";
        centred_code(code, extra);
        return;
    }
    // The parts add up to the cell: one blank, m + 2 for the minimum, the dash and m + 2 for the
    // maximum make 6 + 2m, and the caller sets extra to 2m. A missing maximum becomes blanks of
    // the same width, which keeps the columns in line.
    spewch(' ');
    tojoin(wintvert(m + 2, low_half(v)));
    spewch('-');
    if (high_half(v) == EMPTY_HALF) spewspx(m + 2);
    else tojoin(wintvert(-(m + 2), high_half(v)));
}

int printable_default(int first, int end, int* values)
{
    if (table_to_scripts(end, values)) return 1;
    table_print_guard guard(true);
    bool pairs = print_double_table != 0;
    int m = 0, extra = 0;
    // The widest value sets the width of the whole grid. A plain value of 1234567 has 7
    // characters, so extra is 1. In a pair table each half has two characters for free: a half of
    // 12345 gives m = 3, hence extra 6 and cells of 12. Codes and empty halves do not count, as
    // they print as fixed text or blanks.
    for (int i = first; i < end; ++i) {
        if (!pairs) {
            extra = std::max(extra, text_length(values[i]) - 6);
            continue;
        }
        if (code_text(values[i])) continue;
        for (uint32_t half : {low_half(values[i]), high_half(values[i])})
            if (half != EMPTY_HALF) m = std::max(m, text_length(half) - 2);
    }
    if (pairs) extra = 2 * m;
    // The first row may begin before first, and those cells are blanked by writing code -4 into
    // the caller's array. With first 23, items 20 to 22 are overwritten, so the array must be
    // writable there and its old values are lost.
    for (int i = first / 10 * 10; i < first; ++i) values[i] = -4;
    print_grid(first, end, extra, [&](int i) {
        int v = values[i];
        if (pairs) {
            pair_cell(v, m, extra);
            return;
        }
        if (const char* code = code_text(v)) centred_code(code, extra);
        else tojoin(wintvert(6 + extra, v));
    });
    return 1;
}

// --- the optional format: groups of labelled items ----------------------------------------------------

struct group_layout {
    bool names = false;                   // labels are names; lines begin with 3 blanks
    int per_group = 10;
    int width = 7;
};

// Prints the labelled items in groups: a line of labels, then the line of
// their values (none when no item of the group has a value to print).
template <class Labelled, class Label, class Value>
static void print_groups(int first, int end, const group_layout& g, Labelled labelled, Label label, Value value)
{
    // Ten is the largest per_group a layout uses, so a group is flushed before this array can
    // overflow.
    int pending[10];
    int n = 0;
    for (int i = first; i < end; ++i) {
        if (labelled(i)) pending[n++] = i;
        // A group is printed when it is full or when the last item is reached, even if that last
        // item itself has no label. With 12 labelled items and groups of ten, items 0 to 9 go out
        // at item 9, and 10 and 11 at the end.
        if (n == 0 || (n < g.per_group && i < end - 1)) continue;
        if (g.names) spewspx(3);
        for (int k = 0; k < n; ++k) label(pending[k]);
        newln();
        bool any = false;
        // The value callback sets any through start_values when it prints something. A group of
        // marks leaves it false, and its labels are then followed by no line of values.
        for (int k = 0; k < n; ++k) value(pending[k], any);
        if (any) {
            newln();
            newln();
        }
        n = 0;
    }
    newln();
}

// Starts the line of values at the first value printed.
static void start_values(bool& any, const group_layout& g)
{
    if (!any && g.names) spewspx(3);
    any = true;
}

// A yes/no value: left in a wide column, right in a narrow one.
static void yes_no_value(bool yes, const group_layout& g)
{
    const char* yn = yes ? "Y" : "N";
    // Both forms fill the column exactly: 1 + 13 characters in the wide one, 6 + 1 in the narrow
    // one.
    if (g.width == 14) {
        tojoin(yn);
        spewspx(13);
    } else {
        spewspx(6);
        tojoin(yn);
    }
}

static void name_label(const char* name, int item)
{
    if (!name) {
        tojoin(wintvert(-14, item));
        return;
    }
    // Names are cut to ten characters and padded to 14, so at least four blanks separate
    // neighbouring labels however long the names are.
    char cut[11];
    snprintf(cut, sizeof cut, "%s", name);
    tojoin(cut);
    spewspx(14 - static_cast<int>(strlen(cut)));
}

int printable_optional(int first, int end, int* values)
{
    if (table_to_scripts(end, values)) return 1;
    table_print_guard guard(true);
    bool pairs = print_double_table != 0;
    table_names_rec chars_named = char_names();
    table_names_rec taxa_named = tax_names(false);
    bool chars = chars_named.names;
    // Character names win over taxon names when both are available, and the label callback tests
    // them in the same order.
    bool taxa = !chars && taxa_named.names;
    group_layout g;
    g.names = chars || taxa;
    // Five columns of 14 take the same 70 characters as ten columns of 7, so the wider labels do
    // not lengthen the line. Pairs need the wide column for their 6 + 1 + 7 characters.
    if (g.names || pairs) {
        g.per_group = 5;
        g.width = 14;
    }
    spewspx(46);
    newln();
    auto labelled = [&](int i) {
        int v = values[i];
        if (pairs) return !(low_half(v) & 0x8000) || i == end - 1;
        // Codes -1 and -4, and negative values below -5, get no label and so drop out of the table
        // altogether.
        return v >= 0 || v == -2 || v == -3 || v == -5;
    };
    auto label = [&](int i) {
        if (chars) name_label(name_of(chars_named, i), i);
        else if (taxa) name_label(name_of(taxa_named, i), i);
        else if (pairs) {
            tojoin(wintvert(8, i));
            spewspx(6);
        } else tojoin(wintvert(7, i));
    };
    auto value = [&](int i, bool& any) {
        int v = values[i];
        if (pairs) {
            if (static_cast<int16_t>(low_half(v)) < 0) return false;
            start_values(any, g);
            tojoin(wintvert(6, low_half(v)));
            spewch('-');
            if (high_half(v) == EMPTY_HALF) spewspx(7);
            else tojoin(wintvert(-7, high_half(v)));
            return true;
        }
        if (v == -5) return false;
        start_values(any, g);
        if (v == -2 || v == -3) yes_no_value(v == -2, g);
        else tojoin(g.names ? wintvert(-14, v) : wintvert(7, v));
        return true;
    };
    print_groups(first, end, g, labelled, label, value);
    return 1;
}

// --- real tables ---------------------------------------------------------------------------------------

static const char* real_code_text(double v)
{
    // The comparison is exact, so -2.0 is a code while -1.5 prints as a number.
    for (int k = 1; k <= 5; ++k)
        if (v == -k) return code_text(-k);
    return nullptr;
}

static void no_pairs_as_floats()
{
    if (print_double_table) errmsg("Can't print double table with floats! - called by", current_command);
}

int printable_default_floats(int first, int end, double* values)
{
    if (table_to_scripts(end, values)) return 1;
    no_pairs_as_floats();
    table_print_guard guard(false);
    int maxw = 0;
    for (int i = first; i < end; ++i) {
        if (values[i] < 0) continue;
        // The longest double in this format has 309 digits before the point, so the buffer has
        // room for it with the ten decimals that "tables" accepts.
        char text[400];
        maxw = std::max(maxw, snprintf(text, sizeof text, "%.*f", table_precision, values[i]));
    }
    // The cell is one wider than the longest number, which keeps a blank before it. A longest text
    // of 8 characters gives extra 3 and a width of 9.
    int extra = maxw > 5 ? maxw - 5 : 0;
    int width = 6 + extra;
    for (int i = first / 10 * 10; i < first; ++i) values[i] = -4.0;
    bool chars_by_type = ischartable && !table_fits();
    print_grid(first, end, extra, [&](int i) {
        double v = values[i];
        if (const char* code = real_code_text(v)) {
            tojoin(code);
            spewspx(extra);
            return;
        }
        // The order of the tests matters: landmark characters keep the full precision before the
        // split by type is tried. With 4 continuous characters in a table split by type, item 2
        // with 1.5 prints as 1.500 and item 7 with 3.0 as 3.
        if (v >= 0 && ischartable && landmark_char(i)) tojoin(floatvert(width, table_precision, v));
        else if (v >= 0 && chars_by_type && continuous_chars() > 0 && i >= continuous_chars())
            tojoin(wintvert(width, static_cast<long long>(v)));
        else if (v >= 0 && chars_by_type) tojoin(floatvert(width, 3, v));
        else tojoin(floatvert(width, table_precision, v));
    });
    return 1;
}

int printable_optional_floats(int first, int end, double* values)
{
    if (table_to_scripts(end, values)) return 1;
    no_pairs_as_floats();
    table_print_guard guard(false);
    table_names_rec chars_named = char_names();
    bool chars = chars_named.names;
    int state_char = -1;
    // A value of islandtable from 0 up is a character whose states are the items. It then rules
    // out both character and taxon names as labels, and is set back to -1 so that it applies to
    // this table alone.
    if (islandtable >= 0 && table_names(table_item::character, 0).names) {
        state_char = islandtable;
        chars = false;
    }
    islandtable = -1;
    table_names_rec taxa_named = tax_names(true);
    bool taxa = !chars && state_char < 0 && taxa_named.names;
    table_names_rec states_named = state_char >= 0 ? table_names(table_item::state, state_char) : table_names_rec{};
    bool states = states_named.names;
    group_layout g;
    g.names = chars || taxa || states;
    // More than three decimals would crowd a column of 7: at precision 4, 12.3456 already fills
    // it.
    if (g.names || state_char >= 0 || table_precision > 3) {
        g.per_group = 5;
        g.width = 14;
    }
    spewspx(46);
    newln();
    auto labelled = [&](int i) {
        double v = values[i];
        return v >= 0 || v == -2.0 || v == -3.0 || v == -5.0;
    };
    auto label = [&](int i) {
        if (chars) name_label(name_of(chars_named, i), i);
        else if (taxa) name_label(name_of(taxa_named, i), i);
        else if (states) name_label(name_of(states_named, i), i);
        else tojoin(wintvert(g.width, i));
    };
    auto value = [&](int i, bool& any) {
        double v = values[i];
        if (v == -5.0) return false;
        start_values(any, g);
        if (v == -2.0 || v == -3.0) {
            yes_no_value(v == -2.0, g);
            return true;
        }
        int decimals = table_precision;
        if (!table_fits() && ischartable) {
            if (landmark_char(i)) decimals = table_precision;
            else if (i < continuous_chars()) decimals = 3;
            else decimals = 0;
        }
        tojoin(floatvert(g.names ? -14 : g.width, decimals, v));
        return true;
    };
    print_groups(first, end, g, labelled, label, value);
    return 1;
}

// --- the command "tables" and the switch reader --------------------------------------------------------------

void tablescom()
{
    if (peep() == '/') {
        gtnb();
        if (peep() == ';') {
            myp("Floating point precision is %i\n", table_precision);
            return;
        }
        // gtnu gives -1 when no digit follows, which sets both precisions to 0. Words left over
        // and numbers above 10 are refused before a precision changes.
        int n = gtnu();
        refuse_words_left();
        if (n < 0) {
            table_precision = 0;
            set_bremer_precision(0);
            return;
        }
        if (n > 10) myerr("Can't set precision to %i (maximum is 10)", n);
        table_precision = n;
        set_bremer_precision(table_fits() ? n : 0);
        return;
    }
    // The present format is read from the printer pointer itself. Both pointers are then set from
    // the one switch, so integer and real tables stay in the same format.
    unsigned char optional = printable == printable_optional;
    onoff_whole(&optional, "Optional tables");
    printable = optional ? printable_optional : printable_default;
    printable_floats = optional ? printable_optional_floats : printable_default_floats;
}

void onoff(unsigned char* flag, const char* label)
{
    // A character that is not a switch sign is put back for the next reader and the flag stays as
    // it was, so a command without an argument just reports the state.
    int c = gtnb();
    if (c == '=') *flag = 1;
    else if (c == '-') *flag = 0;
    else if (c == '/') *flag = !*flag;
    else ungtch();
    if (label && report_status) spewem(label, *flag ? "is ON" : "is OFF");
    notime();
}

void onoff_whole(unsigned char* flag, const char* label)
{
    // the rest of the command is checked before the switch changes
    unsigned char value = *flag;
    int c = gtnb();
    if (c == '=') value = 1;
    else if (c == '-') value = 0;
    else if (c == '/') value = !value;
    else ungtch();
    int d = peep();
    // The test for a positive value comes first, so isalpha is not given a negative one. Letters
    // pass here and are left to refuse_words_left, which treats them as unexpected text.
    if (d > 0 && d != ';' && !isalpha(d)) errarg(d);
    refuse_words_left();
    *flag = value;
    if (label && report_status) spewem(label, *flag ? "is ON" : "is OFF");
    notime();
}

// INT_MIN has no positive counterpart in an int, and negating it would overflow. It is returned
// unchanged, so the result can still be negative.
int absol(int x) { return x < 0 && x != INT_MIN ? -x : x; }
