// Internal expressions over the data set: its size, the settings of each
// character, matrix cells and the state sets optimization leaves on the nodes
// of a tree, costs between states, continuous ranges in their input scale,
// missing entries, the scored span of a sequence and edit costs.
#include "data/data.h"
#include "data/edit_cost.h"
#include "data/symbols.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/trees_state.h"
#include <cstdlib>

// Answers script queries about the data matrix: handlers read any arguments from the token stream,
// then return one number or fill a list and return list_result. Settings come straight from
// charcodes, while state counts go through recomputed_charcode. Terminal cells can be read at
// once, but sets on internal nodes first need a tree in memory to be optimized, so those handlers
// read the tree number, optimize, and only then call cellof. data_expressions ties names to
// handlers, and contrange_expr serves four names by looking at their letters. Characters and taxa
// count from 0, so nchar and ntax give the highest number, not the count.
static double nchar_expr(const char*) { return nc - 1; }
static double ntax_expr(const char*) { return nt - 1; }
static double outgroup_expr(const char*) { return outgroup; }
static double missing_expr(const char*) { return unsigned_value(MISSING); }

static double isact_expr(const char*) { return charcodes[getcharnu()].active ? 1 : 0; }
static double iscont_expr(const char*) { return charcodes[getcharnu()].cont ? 1 : 0; }
static double weight_expr(const char*) { return charcodes[getcharnu()].weight; }

// The cost-matrix flag wins: a character with both sankoff and additive set answers 0 here and is
// reported by issank instead.
static double isadd_expr(const char*)
{
    const charcode_rec& r = charcodes[getcharnu()];
    return r.sankoff ? 0 : r.additive ? 1 : 0;
}

// Gives 0 without a cost matrix, 1 for symmetric costs, 2 for asymmetric costs and 3 when the
// ancestor is fixed as well. ancfixed is looked at only for asymmetric characters.
static double issank_expr(const char*)
{
    const charcode_rec& r = charcodes[getcharnu()];
    if (!r.sankoff) return 0;
    if (!r.asym) return 1;
    return r.ancfixed ? 3 : 2;
}

static double isactax_expr(const char*)
{
    int t = braknu();
    if (t < 0 || t >= nt) taxerror();
    matchbra();
    return taxact[t] ? 1 : 0;
}

static double nstates_expr(const char*) { return fmems(recomputed_charcode(getcharnu()).present); }

static double maxstate_expr(const char*)
{
    const charcode_rec& r = recomputed_charcode(getcharnu());
    // For continuous characters allstates holds thousandths in 16 bits; the unsigned cast keeps
    // large values positive, so 40000 gives 40.0. For the others it is a count, so 4 states give
    // 3.
    if (r.cont) return static_cast<uint16_t>(r.allstates) / 1000.0;
    return r.allstates - 1;
}

static double isinfo_expr(const char*)
{
    openbra();
    int c = char_arg();
    // An optional "-" after the character is passed on as active_only, so it has to be consumed
    // before the closing bracket is matched.
    bool active_only = next_is('-');
    if (active_only) gtnb();
    matchbra();
    return recomputed_charcode(c, active_only).informative ? 1 : 0;
}

static double cost_expr(const char*)
{
    openbra();
    int c = char_arg();
    int a = imacnu();
    int b = imacnu();
    matchbra();
    const charcode_rec& r = charcodes[c];
    // States run from 0 to allstates - 1. Both must pass this test before they index the cost
    // matrix below.
    if (a < 0 || b < 0 || a >= r.allstates || b >= r.allstates)
        errmsg("Max. state for character", intvert(c), "is", intvert(r.allstates - 1));
    if (a == b) return 0;
    // Without a matrix the cost follows from the type: states 2 and 5 cost 3 when additive and 1
    // otherwise.
    if (!r.sankoff || !r.costs) return r.additive ? std::abs(a - b) : 1;
    return static_cast<uint16_t>(r.costs[a][b]);
}

// Takes two state sets as bit masks, not state numbers. Sets 1 and 8 (states 0 and 3) give 3 when
// the third argument is nonzero and 1 when it is 0; sets that share a state give 0 either way.
static double statediff_expr(const char*)
{
    openbra();
    int a = imacnu();
    int b = imacnu();
    if (a < 0 || b < 0) errmsg("Usage: statediff[S1 S2 0/1]");
    // An empty set has no bit to shift, so it could never meet the other one in the loop below.
    if (!a || !b) errmsg("Both numbers must be greater than 0");
    int m = imacnu();
    if (m < 0) errmsg("Usage: statediff[S1 S2 0/1]");
    matchbra();
    if (a & b) return 0;
    if (!m) return 1;
    uint64_t small = static_cast<uint64_t>(a < b ? a : b), large = static_cast<uint64_t>(a < b ? b : a);
    int shifts = 0;
    // The sets are disjoint here, so the larger number has the higher top bit and shifting the
    // smaller one up must reach it. With 3 and 16 the shifted set goes 6, 12, 24 and meets 16
    // after 3 shifts.
    while (!(small & large) && shifts < 64) {
        small <<= 1;
        ++shifts;
    }
    return shifts;
}

// --- state sets on the nodes of a tree -------------------------------------------------------

// Optimizes tree t with only character c active (a down pass only when
// down), leaving the state sets of c in the matrix rows of the internal nodes.
static void optimize_one(int c, int t, bool down)
{
    optmem();
    // The other characters stay hidden only while this function runs; the destructor of guard
    // brings them back on leaving the scope. Callers read the resulting sets afterwards, before
    // they wipe opttag.
    hidechars(c);
    struct restore {
        ~restore() { unhide(); }
    } guard;
    if (down) downpass(mem_tree[t]);
    else optimize(mem_tree[t]);
}

static void optimize_all(int t, bool down)
{
    optmem();
    if (down) downpass(mem_tree[t]);
    else optimize(mem_tree[t]);
}

// A tree number after the node: it must follow, and hold node n (when n >= 0).
static int tree_for_node(int n)
{
    if (!digit_follows()) errmsg("Expected tree number");
    int t = imacnu();
    if (t < 0 || t >= trees_in_mem) treerror();
    // Entry nt of a tree is one past its highest node number, so the node is checked against this
    // very tree. A negative n asks for the tree check alone.
    if (n >= 0 && n >= mem_tree[t][nt]) noderror();
    return t;
}

// A "." in place of the character or node leaves -1, meaning all of them. This gives four forms:
// one value, a list over nodes, a list over characters, and an array over both. A ":" after the
// character asks for a down pass only.
static double states_expr(const char*)
{
    if (gtnb() != '[') errmsg("Expected opening brackets");
    int c = -1, n = -1;
    if (next_is('.')) gtnb();
    else c = char_arg();
    bool down = false;
    if (next_is(':')) {
        gtnb();
        down = true;
    }
    if (next_is('.')) gtnb();
    else {
        n = imacnu();
        // This only bounds the node by the largest possible tree; tree_for_node repeats the test
        // for the tree actually given.
        if (n < 0 || n >= nodz) noderror();
    }
    if (c >= 0 && n >= 0) {
        // A terminal without a tree number needs no optimization, and its cell is returned as it
        // stands in the matrix.
        if (n < nt && !digit_follows()) {
            matchbra();
            return unsigned_value(cellof(n, c));
        }
        int t = tree_for_node(n);
        optimize_one(c, t, down);
        // The set is copied out while the optimized rows are still in place; wipetag comes after.
        uint32_t v = cellof(n, c);
        wipetag(&opttag);
        matchbra();
        return unsigned_value(v);
    }
    if (c >= 0) {
        // Without a tree only the nt terminals have cells to list. A tree extends the list through
        // its internal nodes.
        int nodes = nt;
        bool optimized = false;
        if (digit_follows()) {
            int t = tree_for_node(-1);
            nodes = mem_tree[t][nt];
            optimize_one(c, t, down);
            optimized = true;
        }
        matchbra();
        isit_array(nodes, "States (all taxa)");
        for (int i = 0; i < nodes; ++i) put_list(i, unsigned_value(cellof(i, c)));
        if (optimized) wipetag(&opttag);
        return list_result();
    }
    if (n >= 0) {
        isit_array(nc, "States (all chars.)");
        // An internal node must be followed by a tree. For a terminal the tree is optional, and is
        // read and checked without optimizing it.
        if (n >= nt || digit_follows()) {
            int t = tree_for_node(n);
            if (n >= nt) optimize_all(t, down);
        }
        matchbra();
        for (int k = 0; k < nc; ++k) put_list(k, unsigned_value(cellof(n, k)));
        return list_result();
    }
    int nodes = nt;
    if (!next_is(']')) {
        int t = tree_for_node(-1);
        optimize_all(t, down);
        nodes = mem_tree[t][nt];
    }
    isit_double_array(nc, nodes, "States (all chars. and taxa)");
    matchbra();
    for (int k = 0; k < nc; ++k)
        for (int i = 0; i < nodes; ++i) {
            // The character is the first index and the node the second, matching the dimensions
            // checked above.
            int at[2] = {k, i};
            set_one_cell_in_array(shifted_liststart, at, 2, unsigned_value(cellof(i, k)));
        }
    return list_result();
}

// --- missing entries and sequence spans --------------------------------------------------------

static double nummissing_expr(const char*)
{
    openbra();
    int t = imacnu();
    isatax(t);
    matchbra();
    int count = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        uint32_t cell = cellof(t, c);
        // Continuous and discrete characters mark a missing entry with different codes, so the
        // type decides which one to compare. Inactive characters are not counted.
        if (r.cont ? cell == CONT_MISSING : cell == MISSING) ++count;
    }
    return count;
}

// Continuous, landmark and inactive characters do not count towards the span, even when the taxon
// has data for them.
static bool scored(int t, int c)
{
    const charcode_rec& r = charcodes[c];
    return !r.cont && r.type != LANDMARK_TYPE && r.active && cellof(t, c) != MISSING;
}

static double seqstart_expr(const char*)
{
    int t = braknu();
    if (t < 0 || t >= nt) taxerror();
    matchbra();
    for (int c = 0; c < nc; ++c)
        if (scored(t, c)) return c;
    // A taxon with nothing scored gives nc here and -1 from seqend, so a loop from start to end
    // runs zero times.
    return nc;
}

static double seqend_expr(const char*)
{
    int t = braknu();
    if (t < 0 || t >= nt) taxerror();
    matchbra();
    for (int c = nc - 1; c >= 0; --c)
        if (scored(t, c)) return c;
    return -1;
}

// --- continuous characters ------------------------------------------------------------------

static double contscale_expr(const char*)
{
    openbra();
    int c = char_arg();
    double v = macnu();
    matchbra();
    // A character that is not continuous answers -1; without a rescaling in force the value goes
    // back unchanged.
    if (!charcodes[c].cont) return -1;
    if (!cont_scale_back) return v;
    return give_cont_scale_back(c, v * 1000);   // it takes the stored thousandths
}

// "contmins", "contmaxs" (as stored) and "contmin", "contmax" (in the input scale).
static double contrange_expr(const char* name)
{
    bool maximum = name[5] == 'a';
    // For "contmin" and "contmax" position 7 is the terminating zero, so the test is valid for the
    // short names too.
    bool stored = name[7] == 's';
    openbra();
    int c = char_arg();
    if (!charcodes[c].cont) {
        // The node and tree are passed over, so the expression ends at its "]".
        while (!next_is(']') && !next_is(';')) macnu();
        matchbra();
        return -1;
    }
    int n = imacnu();
    if (n < 0 || n >= nodz) noderror();
    bool optimized = false;
    if (n < nt) {
        // A terminal's range comes from the matrix, so a tree number given after it is read and
        // dropped.
        if (digit_follows()) imacnu();
    } else {
        int t = tree_for_node(n);
        optimize_one(c, t, false);
        optimized = true;
    }
    uint32_t cell = cellof(n, c);
    if (optimized) wipetag(&opttag);
    matchbra();
    // One cell packs the range in thousandths, minimum in the low 16 bits and maximum in the high
    // 16. A maximum half of 2000 and a minimum half of 1000 give 2.0 and 1.0.
    double v = (maximum ? cell >> 16 : cell & 0xffff) / 1000.0;
    if (stored) return v;
    // Only "contmax" turns the two special cells into the missing value; "contmaxs" has already
    // returned the raw maximum.
    if (maximum && (cell == CONT_MISSING || cell == CONT_UNKNOWN)) return unsigned_value(MISSING);
    return cont_scale_back ? give_cont_scale_back(c, v * 1000) : v;
}

// --- edit cost ----------------------------------------------------------------------------

static double editcost_expr(const char*)
{
    openbra();
    int a = imacnu();
    isatax(a);
    int b = imacnu();
    isatax(b);
    // Arguments fill these slots in order and may stop early. A negative third cost takes the
    // second one: 2 3 becomes 2, 3, 3, 0.
    int costs[4] = {1, 1, -1, 0};
    for (int i = 0; i < 4 && !next_is(']'); ++i) costs[i] = imacnu();
    matchbra();
    if (costs[2] < 0) costs[2] = costs[1];
    return unsigned_value(static_cast<uint32_t>(needwunsch_edit_cost(a, b, costs[3], costs[0], costs[1], costs[2])));
}

void data_expressions()
{
    static const expression_rec rows[] = {
        {"nchar", nchar_expr},         {"ntax", ntax_expr},           {"outgroup", outgroup_expr},
        {"missing", missing_expr},     {"isact", isact_expr},         {"iscont", iscont_expr},
        {"isadd", isadd_expr},         {"issank", issank_expr},       {"weight", weight_expr},
        {"isactax", isactax_expr},     {"nstates", nstates_expr},     {"maxstate", maxstate_expr},
        {"isinfo", isinfo_expr},       {"cost", cost_expr},           {"statediff", statediff_expr},
        {"states", states_expr},       {"nummissing", nummissing_expr}, {"seqstart", seqstart_expr},
        {"seqend", seqend_expr},       {"contscale", contscale_expr}, {"contmins", contrange_expr},
        {"contmaxs", contrange_expr},  {"contmin", contrange_expr},   {"contmax", contrange_expr},
        {"editcost", editcost_expr},   {nullptr, nullptr},
    };
    // The row of null pointers ends the table. A new name for contrange_expr must keep its telling
    // letters at positions 5 and 7.
    add_expressions(rows);
}
