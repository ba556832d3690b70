// "tvault !" (trees to and from one-dimensional arrays, with the tree check),
// the arrays of "ttags" (tags to and from arrays, with the symbol code) and
// the SVG node positions of "ttags &... xysave". The commands themselves are
// the tree store's (trees/treebuf.cpp, trees/tags.cpp, trees/svg.cpp); they
// call in here through their hooks, set by treevars_startup.
#include "script/treevars.h"
#include "data/data.h"
#include "script/expr.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/svg.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define TREEVARS_FILE_STATE(X, A) \
    X(state, int, svg_coordinates_first, 0)                  /* first cell of the "xysave" target, once checked */

VUK_FILE_STATE(TREEVARS_FILE_STATE)

namespace {

// A variable reference that names a list target: a number (shifted by the
// file's private offset) or a name, then its subscripts. Leaves liststart at
// the cell and shifted_liststart at the cell reached for isit_array; returns
// the cell.
int read_list_target()
{
    var_ref_rec ref;
    shifted_liststart = read_var_ref(ref);
    liststart = ref.base;
    dims_already_checked = 0;
    return ref.base;
}

const char* variable_name(int cell) { return usvarname[cell] ? usvarname[cell] : intvert(cell); }

// A cell's value as a node number: truncated toward zero; a value no 16-bit
// entry can hold becomes -1, which no check accepts.
short node_of_value(double v)
{
    int32_t n = to_int32(v);
    return n < -32768 || n > 32767 ? static_cast<short>(-1) : static_cast<short>(n);
}

[[noreturn]] void tree_check_error(const tree_fault& f)
{
    switch (f.kind) {
    case tree_fault::root_entry: myerr("wrong tree --ancestor of Ntax (=%i) must be %i-%i", nt, f.low, f.high);
    case tree_fault::terminal:
        myerr("wrong tree --ancestor of terminal %i\n     (=%s) must be %i-%i (0 to exclude from tree)", f.node,
              taxname_out(f.node), f.low, f.high);
    case tree_fault::internal: myerr("wrong tree --ancestor of node %i must be %i-%i", f.node, f.low, f.high);
    case tree_fault::descendants:
        myerr("wrong tree --node %i has %i descendants (minimum is 2)", f.node, f.count);
    default: myerr("wrong tree --node %i does not lead to the root (node %i)", f.node, nt);
    }
}

// The tree check of the nodz values from cell first on, into tree.
void loc_sanity_check(int first, short* tree)
{
    if (!datatag) errmsg("must read data before setting trees!");
    for (int i = 0; i < nodz; ++i) tree[i] = node_of_value(getvar(first + i));
    tree_fault f = check_tree_array(tree, nt, nodz);
    if (f.kind != tree_fault::none) tree_check_error(f);
}

}  // namespace

tree_fault check_tree_array(const short* anc, int taxa, int nodes)
{
    tree_fault f;
    int r = anc[taxa];
    if (r <= taxa || r > nodes) {
        f.kind = tree_fault::root_entry;
        f.low = taxa + 1;
        f.high = nodes - 1;
        return f;
    }
    f.low = taxa;
    f.high = r - 1;
    for (int i = 0; i < r; ++i) {
        if (i == taxa) continue;
        int a = anc[i];
        if (a >= taxa && a < r) continue;
        if (i < taxa && !a) continue;
        f.kind = i < taxa ? tree_fault::terminal : tree_fault::internal;
        f.node = i;
        return f;
    }
    std::vector<int> count(static_cast<size_t>(r), 0);
    for (int i = 0; i < r; ++i)
        if (i != taxa && anc[i] >= 1) ++count[static_cast<size_t>(anc[i])];
    for (int i = taxa; i < r; ++i) {
        if (count[static_cast<size_t>(i)] >= 2) continue;
        f.kind = tree_fault::descendants;
        f.node = i;
        f.count = count[static_cast<size_t>(i)];
        return f;
    }
    // Every node in the tree must lead to the root: a group of internal nodes
    // that hang from one another in a ring passes the checks above, and every
    // later walk towards the root would never end. A node is on the path being
    // walked (1) or known to lead to the root (2).
    std::vector<char> seen(static_cast<size_t>(r), 0);
    seen[static_cast<size_t>(taxa)] = 2;
    for (int i = 0; i < r; ++i) {
        if (i < taxa && !anc[i]) continue;
        int j = i;
        while (!seen[static_cast<size_t>(j)]) {
            seen[static_cast<size_t>(j)] = 1;
            j = anc[j];
        }
        bool reaches = seen[static_cast<size_t>(j)] == 2;
        for (int k = i; seen[static_cast<size_t>(k)] == 1; k = anc[k]) seen[static_cast<size_t>(k)] = reaches ? 2 : 3;
        if (!reaches) {
            f.kind = tree_fault::detached;
            f.node = i;
            return f;
        }
    }
    f.kind = tree_fault::none;
    return f;
}

void tree_variable_exchange()
{
    if (!domacros) errmsg("Exchanges between trees/user variables requires macros");
    if (peep() == ';') return;
    int cell = read_list_target();
    int c = gtnb();
    if (c != '<' && c != '>') errmsg("Must indicate '>' or '<'");
    bool to_var = c == '<';
    if (to_var) notreeerror();
    int t;
    if (!to_var && peep() == ';') t = trees_in_mem;
    else if (gotc('/')) t = trees_in_mem - 1;
    else t = imacnu();
    if (shifted_liststart >= Maxvars) maxvarerr();
    if (t < 0 || t > trees_in_mem || t >= maxtrees || (to_var && t == trees_in_mem)) {
        if (to_var) myerr("Must specify tree to get (0-%i)", trees_in_mem - 1);
        myerr("Must specify tree to change (0-%i)", trees_in_mem);
    }
    isit_array(nodz, "Exchanging between tree buffer and variables");
    int first = shifted_liststart;
    if (to_var) {
        const short* tree = mem_tree[t];
        for (int i = 0; i < nodz; ++i) putvar(first + i, tree[i]);
        if (report_status) myp("Copied from tree %i to var %s\n", t, variable_name(cell));
        return;
    }
    low_mark scratch;
    short* tree = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    loc_sanity_check(first, tree);
    memcpy(mem_tree[t], tree, static_cast<size_t>(nodz) * sizeof(short));
    reset_nodz(mem_tree[t], nullptr);
    if (t == trees_in_mem) trinc(nullptr, 0);
    recalctree = 1;
    if (report_status) myp("Copied from var %s to tree %i\n", variable_name(cell), t);
}

// --- tags -----------------------------------------------------------------------------

int user_variable_cell()
{
    show_matched_varname = 1;
    int cell = imacnu();
    int named = matched_varname;
    show_matched_varname = 0;
    if (!named) cell = shifted_cell(cell);
    if (cell < 0) errmsg("No variable number", intvert(cell));
    safevarnum(cell);
    return cell;
}

int user_variable_for_brlens(int n)
{
    int cell = user_variable_cell();
    if (macprotmod) {
        if (varnumdims[cell] != 1) errmsg("Variable is not a 1-dim array");
        if (vardimis[cell]->dim[0] < n) errmsg("Number of cells in variable doesn't contain enough values");
    } else if (static_cast<long>(cell) + n > Maxvars) {
        // without dimension records the cells from the variable on must hold them
        errmsg("Number of cells in variable doesn't contain enough values");
    }
    return cell;
}

static const char tag_symbols[5][2] = {"-", "Y", "N", " ", "X"};

static void copied_report(const char* named, const char* numbered, int cell)
{
    if (!macroreport) return;
    if (usvarname[cell]) myp(named, usvarname[cell]);
    else myp(numbered, cell);
    newln();
}

void copy_array_to_tags(int cell, int count, int symbols, int internal)
{
    (void)internal;                       // both forms set the internal nodes only
    char format[16];
    snprintf(format, sizeof format, "%%.%if", macfloat_precision);
    for (int i = 0; i < nt; ++i) txtrmsg[i][0] = 0;
    for (int i = nt; i < count; ++i) {
        double v = getvar(cell + i);
        char* tag = txtrmsg[i];
        if (!symbols || v >= 0) {
            snprintf(tag, static_cast<size_t>(maxtxtsz), format, v);
            continue;
        }
        int code = to_int32(v);
        if (code < -5 || code > -1) errmsg("Only integer values -1 to -5 translate into tags");
        snprintf(tag, static_cast<size_t>(maxtxtsz), "%s", tag_symbols[-code - 1]);
    }
    copied_report("Copied values from user-variable %s to tree-tags", "Copied values from user-variable %i to tree-tags",
                  cell);
}

void copy_tags_to_array(int cell, int count, int symbols)
{
    for (int i = 0; i < count; ++i) {
        const char* t = txtrmsg[i];
        bool digit = isdigit(static_cast<unsigned char>(t[0]));
        double v = 0;
        if (symbols) {
            int code = 0;
            for (int s = 0; s < 5 && !code; ++s)
                if (!strcmp(t, tag_symbols[s])) code = -s - 1;
            if (digit) v = strtod(t, nullptr);
            else if (code) v = code;
            else errmsg("Wrong code in tags:", t, "(can't convert into a number)");
        } else if (t[0] == '-') {
            v = -strtod(t + 1, nullptr);
        } else if (digit || i == nt) {
            v = strtod(t, nullptr);
        } else {
            myerr("Sorry, tag for node %i is not a proper number (tag=\"%s\")", i, t);
        }
        putvar(cell + i, v);
    }
    copied_report("Copied values from tree-tags to user-variable %s", "Copied values from tags to user-variable %i", cell);
}

// --- SVG node positions ---------------------------------------------------------------

void getvar_for_svg()
{
    if (!domacros) errmsg("This option is valid only when macros are enabled");
    if (peep() == ';') errmsg("Expected name/number of variable");
    read_list_target();
    isit_double_array(txtr[nt], 2, "Saving SVG node coordinates");
    svg_coordinates_first = shifted_liststart;
}

void store_tag_coordinates(const int* xs, const int* ys)
{
    int b = svg_coordinates_first;
    for (int i = 0; i < txtr[nt]; ++i) {
        int row = var_chain(b + i);
        if (!var_in_store(row) || !var_in_store(row + 1)) errmsg("Variable does not exist");
        putvar(row, xs[i]);
        putvar(row + 1, ys[i]);
    }
}

void treevars_startup()
{
    treetovar = tree_variable_exchange;
    tags_variable = user_variable_for_brlens;
    tags_from_array = copy_array_to_tags;
    tags_to_array = copy_tags_to_array;
    svg_coordinates_variable = getvar_for_svg;
    svg_store_coordinates = store_tag_coordinates;
}

#undef TREEVARS_FILE_STATE
