// Characters, states and matrix cells for C scripts: the per-character
// settings, state sets of taxa and (after optimizing a tree) of internal
// nodes, continuous ranges, missing entries, data blocks, costs between
// states, edit costs, and setats, which writes a whole matrix back. The
// optimization itself, derived settings and block limits belong to optim/,
// data/ and script/.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/safemem.h"
#include "cscript/library_x.h"
#include "data/data.h"
#include "data/data_state.h"
#include "data/edit_cost.h"
#include "data/symbols.h"
#include "landmarks/land_state.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "script/iexpr.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/keep.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// --- character settings -------------------------------------------------------------------

static int x_isact(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        return charcodes[c].active ? 1 : 0;
    });
}

static int x_isadd(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        // Sankoff is tested first, so a character with both flags set answers 0 here and is
        // reported by x_issank.
        return charcodes[c].sankoff ? 0 : charcodes[c].additive ? 1 : 0;
    });
}

static int x_iscont(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        return charcodes[c].cont ? 1 : 0;
    });
}

static int x_issank(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        const charcode_rec& r = charcodes[c];
        // ancfixed is looked at just for asymmetric costs; a symmetric character answers 1
        // whatever that flag holds.
        if (!r.sankoff) return 0;
        if (!r.asym) return 1;
        return r.ancfixed ? 3 : 2;
    });
}

static int x_weight(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        return static_cast<int>(charcodes[c].weight);
    });
}

// The landmark configuration of character c, or -1.
static int landmark_of(int c)
{
    // A result of 0 or more also promises that land_matrix exists, which landmark_scored relies on
    // when it indexes it.
    if (!landnc || !goestoland || !land_matrix) return -1;
    return goestoland[c];
}

static int x_islmark(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        return landmark_of(c) >= 0 ? 1 : 0;
    });
}

static int x_nstates(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        // Goes by the set in present, whereas x_maxstate and x_Maxstate go by allstates.
        return fmems(charcodes[c].present);
    });
}

static double x_maxstate(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        // Asks for the recomputed record and does not read charcodes directly, so that a change to
        // the matrix since the last computation is taken into account.
        const charcode_rec& r = recomputed_charcode(c);
        // Continuous characters keep their maximum in thousandths. It is read as unsigned so that
        // the upper half of the 16-bit range stays positive: 40000 gives 40.0.
        if (r.cont) return static_cast<uint16_t>(r.allstates) / 1000.0;
        return static_cast<double>(r.allstates - 1);
    });
}

static double x_Maxstate(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        const charcode_rec& r = recomputed_charcode(c);
        if (r.cont) return static_cast<uint16_t>(r.allstates) / 1000.0;
        // Differs from x_maxstate for discrete characters alone: with allstates 4 this gives 4 and
        // the other 3. For continuous characters the two agree.
        return static_cast<double>(r.allstates);
    });
}

static int x_isinfo(int count, int c, ...)
{
    va_list ap;
    va_start(ap, c);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        if (a.size() > 1) script_fail("too many arguments");
        // As unsigned a negative number becomes very large, so one comparison refuses both -1 and
        // 2.
        if (!a.empty() && static_cast<unsigned>(a[0]) > 1) script_fail("Optional second parameter must be 0 or 1");
        CheckCharNum(c);
        return recomputed_charcode(c, !a.empty() && a[0]).informative ? 1 : 0;
    });
}

static double x_cost(int c, int a, int b)
{
    return guarded([&] {
        CheckCharNum(c);
        if (a < 0 || b < 0) script_fail("states cannot be negative");
        const charcode_rec& r = charcodes[c];
        // Both states must lie below allstates before they serve as indexes into the cost table.
        if (a >= r.allstates || b >= r.allstates) script_fail("Max. state for character %i is %i", c, r.allstates - 1);
        // The order of these tests matters. Equal states cost 0 before any table is read, a
        // Sankoff table comes before the additive flag, and what remains is nonadditive at 1. From
        // state 1 to 4, an additive character costs 3.
        if (a == b) return 0.0;
        if (r.sankoff && r.costs) return static_cast<double>(static_cast<uint16_t>(r.costs[a][b]));
        if (r.additive) return static_cast<double>(std::abs(a - b));
        return 1.0;
    });
}

static int x_statediff(int count, int a, int b, ...)
{
    va_list ap;
    va_start(ap, b);
    return guarded([&] {
        std::vector<int> o = optional_numbers(count, ap);
        va_end(ap);
        if (o.size() > 1) script_fail("too many arguments");
        // The sets arrive as signed ints, so this refuses the empty set and also a set that uses
        // the sign bit.
        if (a <= 0 || b <= 0) script_fail("state-sets must be greater than 0 (i.e. non-empty sets)");
        if (!o.empty() && static_cast<unsigned>(o[0]) > 1)
            script_fail("expected 0 (=nonadditive) or 1 (=additive comparison)");
        uint32_t x = static_cast<uint32_t>(a), y = static_cast<uint32_t>(b);
        // Sets that share a state differ by 0 under either comparison.
        if (x & y) return 0;
        if (o.empty() || !o[0]) return 1;
        // Moves the numerically smaller set up one state at a time until it meets the other. The
        // sets are disjoint here, so the larger number has the higher top bit and the loop must
        // end. For 3 (states 0 and 1) and 24 (states 3 and 4), two shifts turn 3 into 12, which
        // shares state 3, and the answer is 2.
        uint64_t small = x < y ? x : y, large = x < y ? y : x;
        int shifts = 0;
        while (!(small & large)) {
            small <<= 1;
            ++shifts;
        }
        return shifts;
    });
}

// --- state sets on taxa and the nodes of a tree ----------------------------------------------

// Optimizes tree t (only character c when c >= 0; a down pass only when
// down), leaving the state sets of the internal nodes in their matrix rows.
// The caller reads them and then releases the optimization memory.
static void optimize_for_states(int t, int c, bool down)
{
    optmem();
    // Hiding the other characters spares their optimization, and must be undone on both ways out
    // or they would stay hidden for the rest of the session.
    if (c >= 0) hidechars(c);
    try {
        if (down) downpass(mem_tree[t]);
        else optimize(mem_tree[t]);
    } catch (...) {
        // On failure the caller never gets to its own wipetag, so the memory is released here. The
        // tag may not be held at this point, hence the form that tests it.
        unhide();
        wipetag_if_held(&opttag);
        throw;
    }
    unhide();
}

static int do_states(int count, void* save, va_list ap, bool down)
{
    std::vector<int> a = optional_numbers(count, ap);
    if (a.size() > 3) script_fail("too many arguments");
    if (!datatag) script_fail("No dataset loaded in memory");
    // Arguments left out read as -1, which stands for no tree, all characters or all nodes.
    int t = a.size() > 0 ? a[0] : -1, c = a.size() > 1 ? a[1] : -1, n = a.size() > 2 ? a[2] : -1;
    int nodes = nt;
    if (t >= 0) {
        CheckTreeNum(t);
        // The root's slot of the tree holds its number of nodes; without a tree just the taxa are
        // covered.
        nodes = mem_tree[t][nt];
    }
    if (c >= 0) CheckCharNum(c);
    if (n >= 0) {
        if (t >= 0) CheckTreeNod(t, n);
        else CheckTaxNum(n);
    }
    int dims, alfa, beta;
    // With 50 characters, 10 taxa and a tree of 19 nodes, naming the tree alone gives 2 dimensions
    // of 50 by 19; adding a character gives 1 of 19; a node without a character gives 1 of 50;
    // both give a single number.
    if (c < 0 && n < 0) dims = 2, alfa = nc, beta = nodes;
    else if (n < 0) dims = 1, alfa = nodes, beta = 0;
    else if (c < 0) dims = 1, alfa = nc, beta = 0;
    else dims = 0, alfa = 1, beta = 0;
    // Set before the test of save, so that a call with NULL can be used to ask for the sizes.
    set_script_regression(alfa, beta);
    if (!save) return dims;
    const char* fn = down ? "downstates" : "states";
    auto cells = [](int items) { return count_bytes(static_cast<size_t>(items), sizeof(int)); };
    if (dims == 2) {
        // The array of row pointers is checked before a row is read from it, and each row before a
        // cell is written. All of this comes before the optimization, so a refused buffer leaves
        // no optimization memory to release.
        need_room(fn, save, count_bytes(static_cast<size_t>(nc), sizeof(int*)));
        for (int k = 0; k < nc; ++k) {
            int* row = static_cast<int**>(save)[k];
            if (!row) script_fail("Row %i of the array is NULL", k);
            need_room(fn, row, cells(nodes));
        }
    } else {
        need_room(fn, save, cells(n < 0 ? nodes : c < 0 ? nc : 1));
    }
    // A taxon's own cells need no optimization. It is done when all the nodes of a tree are wanted
    // or when the one asked for is internal.
    bool optimized = t >= 0 && (n < 0 || n >= nt);
    if (optimized) optimize_for_states(t, c, down);
    if (dims == 2) {
        // The script's array is indexed by character and then node, while cellof takes the node
        // first.
        int** to = static_cast<int**>(save);
        for (int k = 0; k < nc; ++k)
            for (int j = 0; j < nodes; ++j) to[k][j] = static_cast<int>(cellof(j, k));
    } else if (n < 0) {
        int* to = static_cast<int*>(save);
        for (int j = 0; j < nodes; ++j) to[j] = static_cast<int>(cellof(j, c));
    } else if (c < 0) {
        int* to = static_cast<int*>(save);
        for (int k = 0; k < nc; ++k) to[k] = static_cast<int>(cellof(n, k));
    } else {
        *static_cast<int*>(save) = static_cast<int>(cellof(n, c));
    }
    // The internal nodes' states are read from the matrix rows, so the memory may go just after
    // the last copy.
    if (optimized) wipetag(&opttag);
    return dims;
}

static int x_states(int count, void* save, ...)
{
    va_list ap;
    va_start(ap, save);
    return guarded([&] {
        // The result is held in a variable so that va_end can run after do_states has read the
        // list.
        int r = do_states(count, save, ap, false);
        va_end(ap);
        return r;
    });
}

static int x_downstates(int count, void* save, ...)
{
    va_list ap;
    va_start(ap, save);
    return guarded([&] {
        int r = do_states(count, save, ap, true);
        va_end(ap);
        return r;
    });
}

// --- writing a matrix ------------------------------------------------------------------------

// A new matrix of nchars by ntaxa in cells of width bytes, made by the
// commands a user would give. The old data go first, and with them a width
// widened for them; a width beyond the one the session reads data in is this
// data set's own, and goes with it.
static void remake_matrix(int nchars, int ntaxa, int width)
{
    // Silences the commands below; the old setting comes back when the function ends, also by an
    // exception.
    keep_setting<unsigned char> quiet(silent, 7);
    char text[96];
    snprintf(text, sizeof text, "xwipe; %c", BLOCK_END);
    fake_cmd_loop_for_picoc(text);
    // Must be read after xwipe: before it, celldim could still be the wider cell of the old data
    // and would be taken for the width of the session.
    const int reading_width = celldim;
    set_cell_width(width);
    try {
        snprintf(text, sizeof text, "xread / %i %i 1; %c", nchars, ntaxa, BLOCK_END);
        fake_cmd_loop_for_picoc(text);
    } catch (...) {
        // Without a new matrix nothing needs the requested width, so the session gets its own
        // back.
        set_cell_width(reading_width);
        throw;
    }
    // Records the width to return to. x_setats starts from it when it makes a matrix of another
    // size.
    if (width != reading_width) cells_widened_from = reading_width;
}

static void x_setats(int** src, int nchars, int ntaxa)
{
    guarded([&] {
        if (nchars < 0 || ntaxa < 0) script_fail("Number of characters and taxa can't be negative");
        if (nchars > 0 && ntaxa > 0 && !src) script_fail("Source matrix can't be NULL");
        // The whole source is checked before anything is changed, since from remake_matrix on the
        // old data are gone.
        if (nchars > 0 && ntaxa > 0) {
            need_room("setats", src, count_bytes(static_cast<size_t>(nchars), sizeof(int*)));
            for (int c = 0; c < nchars; ++c) {
                if (!src[c]) script_fail("Row %i of source matrix is NULL", c);
                need_room("setats", src[c], count_bytes(static_cast<size_t>(ntaxa), sizeof(int)));
            }
        }
        // The highest state used anywhere, -1 if there is none. Empty and missing cells are left
        // out, as neither says anything about the states in use.
        int top = -1;
        for (int c = 0; c < nchars && ntaxa > 0; ++c)
            for (int t = 0; t < ntaxa; ++t) {
                uint32_t v = static_cast<uint32_t>(src[c][t]);
                if (v && v != MISSING) top = std::max(top, fhibix(v));
            }
        // the data in memory keep their cells unless the states need wider
        // ones; a new matrix starts from the width data are read in
        bool same = datatag && nchars == nc && ntaxa == nt;
        // The loop below doubles the width until each state has its bit. With 1-byte cells and a
        // top state of 9, ten bits are needed and the width becomes 2.
        int width = same || !cells_widened_from ? celldim : cells_widened_from;
        while (width * 8 < top + 1) width *= 2;
        // the script's copy holds missing entries as the value of the width
        // it was read in: they stay missing in a wider matrix
        const uint32_t missing_was = MISSING;
        if (width != celldim) {
            // the matrix is laid out for the cell width: a wider cell needs a
            // new matrix (keeping taxon names and trees when the sizes stay)
            std::vector<std::string> names;
            std::vector<std::vector<short>> trees;
            // Names and trees are copied to storage of their own because remake_matrix wipes the
            // originals. They are kept just when the dimensions match, since their numbering fits
            // no other matrix.
            if (same) {
                for (int i = 0; i < nt; ++i) names.emplace_back(taxname[i]);
                for (int i = 0; i < trees_in_mem; ++i) trees.emplace_back(mem_tree[i], mem_tree[i] + nodz);
            }
            remake_matrix(nchars, ntaxa, width);
            for (size_t i = 0; i < names.size(); ++i) snprintf(taxname[i], static_cast<size_t>(Namesize), "%s", names[i].c_str());
            for (std::vector<short>& tree : trees)
                if (trees_in_mem < maxtrees) stortree(tree.data());
        } else if (!same) {
            // The width fits but the dimensions do not, or no data are loaded: a new matrix is
            // made and nothing is carried over.
            remake_matrix(nchars, ntaxa, width);
        }
        for (int c = 0; c < nchars; ++c) {
            // Marks the character so that what was derived from its old cells is worked out again.
            charcodes[c].recompute = 1;
            for (int t = 0; t < ntaxa; ++t) {
                // MISSING is read again here and follows the present width. A source cell becomes
                // missing if it is 0, the present missing value or the one from before the matrix
                // was widened.
                uint32_t v = static_cast<uint32_t>(src[c][t]);
                setcell(t, c, v == 0 || v == MISSING || v == missing_was ? MISSING : v);
            }
        }
        // These come after the last cell is written. The optimization and search memory belong to
        // the old matrix, and the settings of the characters have to be derived from the new
        // cells.
        wipetag(&opttag);
        wipetag(&schtag);
        ccodetag = 0;
        set_charcodes();
        initVukPicoEnv();
    });
}

// --- continuous values ----------------------------------------------------------------------

static double original_scale(int c, double v)
{
    // With no scale to undo, the stored value is already the original one. give_cont_scale_back
    // takes thousandths as the cells hold them, so 2.5 goes in as 2500.
    if (!cont_scale_back) return v;
    return give_cont_scale_back(c, v * 1000);
}

static double continuous_value(int count, int c, int n, va_list ap, bool maximum, bool stored)
{
    std::vector<int> a = optional_numbers(count, ap);
    if (a.size() > 1) script_fail("too many arguments");
    // Naming a tree lets n be one of its internal nodes; without one n must be a taxon.
    if (!a.empty()) CheckTreeNod(a[0], n);
    else CheckTaxNum(n);
    CheckCharNum(c);
    if (!charcodes[c].cont) return -1.0;
    // An internal node has passed the check against a tree, so a[0] exists whenever this is true.
    bool optimized = n >= nt;
    if (optimized) optimize_for_states(a[0], c, false);
    // The cell is copied before the release, because an internal node's states last no longer than
    // the optimization.
    uint32_t cell = cellof(n, c);
    if (optimized) wipetag(&opttag);
    // One cell packs the range: maximum in the upper 16 bits, minimum in the lower, both in
    // thousandths. The cell 0x07D003E8 holds 2000 and 1000, so the maximum is 2.0 and the minimum
    // 1.0.
    double v = (maximum ? cell >> 16 : cell & 0xffff) / 1000.0;
    // The stored forms stop here, with neither the missing test nor the change of scale.
    if (stored) return v;
    // Setting bit 16 first makes the comparison blind to that one bit. A missing maximum is given
    // as MISSING, unscaled.
    if (maximum && (cell | 0x10000u) == CONT_MISSING) return static_cast<double>(MISSING);
    return original_scale(c, v);
}

// Each function is generated whole, because va_start has to run in the variadic function that
// received the arguments.
#define CONTINUOUS_FUNCTION(fname, maximum, stored) \
    static double fname(int count, int c, int n, ...) \
    { \
        va_list ap; \
        va_start(ap, n); \
        return guarded([&] { \
            double v = continuous_value(count, c, n, ap, maximum, stored); \
            va_end(ap); \
            return v; \
        }); \
    }
// The names ending in s return the value as stored; the other two convert it to the original
// scale.
CONTINUOUS_FUNCTION(x_contmins, false, true)
CONTINUOUS_FUNCTION(x_contmaxs, true, true)
CONTINUOUS_FUNCTION(x_contmin, false, false)
CONTINUOUS_FUNCTION(x_contmax, true, false)
#undef CONTINUOUS_FUNCTION

static double x_contscale(int c, double v)
{
    return guarded([&] {
        CheckCharNum(c);
        if (!charcodes[c].cont) return -1.0;
        // The value is expected in the units that contmins and contmaxs return.
        return original_scale(c, v);
    });
}

// --- missing entries and blocks --------------------------------------------------------------

// Whether taxon t has at least one observed point in landmark configuration l.
static bool landmark_scored(int t, int l)
{
    const land_config_rec& r = land_matrix[t][l];
    // The loop is bounded by two counts, the points of the configuration and those this taxon has,
    // so the shorter one rules. If either is missing or zero the taxon counts as unscored;
    // otherwise one observed point is enough.
    int points = gnumrecs ? gnumrecs[l] : 0;
    if (!r.points || r.numpoints <= 0 || points <= 0) return false;
    for (int p = 0; p < points && p < r.numpoints; ++p)
        if (!land_missing(r.points[p])) return true;
    return false;
}

// Whether taxon t is scored for character c (active or not).
static bool scored(int t, int c)
{
    // Landmarks are tested first because their data lie in land_matrix and not in a matrix cell.
    // Continuous characters have a missing value of their own.
    int l = landmark_of(c);
    if (l >= 0) return landmark_scored(t, l);
    uint32_t cell = cellof(t, c);
    if (charcodes[c].cont) return cell != CONT_MISSING;
    return cell != MISSING;
}

static int x_nummissing(int t)
{
    return guarded([&] {
        CheckTaxNum(t);
        int count = 0;
        for (int c = 0; c < nc; ++c)
            if (charcodes[c].active && !scored(t, c)) ++count;
        return count;
    });
}

static int x_blocklist(int* save, int t)
{
    return guarded([&] {
        isatax(t);
        std::vector<int> blocks;
        // Blocks are numbered from 1, so 0 matches none and the first scored character adds its
        // block.
        int block = 0;
        for (int c = 0; c < nc; ++c) {
            // A block is added when its number differs from that of the last scored character. If
            // the scored characters lie in blocks 1, 1, 3, 3, the list is 1, 3.
            if (!scored(t, c) || charcodes[c].block == block) continue;
            block = charcodes[c].block;
            blocks.push_back(block);
        }
        if (!blocks.empty()) {
            // The array is needed just when there is something to write, so NULL is accepted for a
            // taxon scored in no block.
            if (!save) script_fail("Array for the list can't be NULL");
            need_room("blocklist", save, count_bytes(blocks.size(), sizeof(int)));
            std::copy(blocks.begin(), blocks.end(), save);
        }
        // This is the index of the last entry: two blocks give 1 and none gives -1. The same value
        // is saved as the list size.
        int last = static_cast<int>(blocks.size()) - 1;
        set_script_listsize(last);
        return last;
    });
}

static int x_taxinblock(int t, int b)
{
    return guarded([&] {
        CheckTaxNum(t);
        if (b > nblocks) script_fail("Only %i blocks (1-%i) defined", nblocks, nblocks);
        // The end is also held below nc, so the scan cannot pass the last character. The first
        // scored one settles the answer.
        int end = giveme_block_end(b);
        for (int c = giveme_block_start(b); c <= end && c < nc; ++c)
            if (scored(t, c)) return 1;
        return 0;
    });
}

static int x_blockstart(int b)
{
    // The first block starts at character 0, and so does every number below it.
    return guarded([&] { return b < 2 ? 0 : giveme_block_start(b); });
}

static int x_blockend(int b)
{
    // The last block runs to the last character of the matrix, so its end is not looked up.
    return guarded([&] { return b == nblocks ? nc - 1 : giveme_block_end(b); });
}

static double x_editcost(int count, int a, int b, ...)
{
    va_list ap;
    va_start(ap, b);
    return guarded([&] {
        std::vector<int> o = optional_numbers(count, ap);
        va_end(ap);
        if (o.size() > 4) script_fail("too many arguments");
        CheckTaxNum(a);
        CheckTaxNum(b);
        // The script's order is substitution, opening, extension, gaps only, but
        // needwunsch_edit_cost takes the gap flag first. editcost(0,1,2,3) sets substitution 2 and
        // opening 3, while extension stays 1 and gaps are not counted alone.
        int sub = o.size() > 0 ? o[0] : 1, open = o.size() > 1 ? o[1] : 1, ext = o.size() > 2 ? o[2] : 1;
        int gaps_only = o.size() > 3 ? o[3] : 0;
        return static_cast<double>(needwunsch_edit_cost(a, b, gaps_only, sub, open, ext));
    });
}

#define ROW(f, proto, help, kind, k) {reinterpret_cast<const void*>(f), proto, help, kind, k}
// The rows marked numbers belong to functions that receive a leading count missing from the
// prototype, and their last field is the number of fixed arguments. The fixed rows match their
// function argument for argument and hold 0. The casts hide a mismatch, so a signature and its row
// must change together.
static const xfunction_rec char_rows[] = {
    ROW(x_blockend, "int blockend(int);", "int blockend (int B)Number of last character in block B", xargs::fixed, 0),
    ROW(x_blocklist, "int blocklist(int*,int);",
        "int blocklist (int* save, int N)Number n of blocks for which taxon N is scored;\nwrite to the first n values "
        "of the array (save) the\nblocks to which taxon N belongs.  Return value is\nalso saved as \"listsize\"",
        xargs::fixed, 0),
    ROW(x_blockstart, "int blockstart(int);", "int blockstart (int B)Number of first character in block B",
        xargs::fixed, 0),
    ROW(x_contmins, "double contmins(int,int,...);",
        "double contmins (int C, int N, ... [int T] )Minimum value in continuous character C, for node N\n(optional, "
        "tree T, only needed if node N is an HTU)",
        xargs::numbers, 2),
    ROW(x_contmaxs, "double contmaxs(int,int,...);",
        "double contmaxs (int C, int N, ... [int T] )Maximum value in continuous character arg1, for node arg2\n"
        "(optional, tree arg3, only needed if node is an HTU),",
        xargs::numbers, 2),
    ROW(x_contmin, "double contmin(int,int,...);",
        "double contmin (int C, int N, ... [int T] )Minimum value in continuous character arg1, for node arg2\n"
        "(optional, tree arg3, only needed if node is an HTU),\ndisplayed in original scale",
        xargs::numbers, 2),
    ROW(x_contmax, "double contmax(int,int,...);",
        "double contmax (int C, int N, ... [int T] )Minimum value in continuous character arg1, for node arg2\n"
        "(optional, tree arg3, only needed if node is an HTU),\ndisplayed in original scale",
        xargs::numbers, 2),
    ROW(x_contscale, "double contscale(int,double);",
        "double contscale (int C, double value)If continuous character C rescaled, return value as\nin original "
        "scale.  This is done multiplying by a factor,\nthen shifting value (because rescaling always leaves\nminimum "
        "as 0).  Thus, shift for character C is recovered\nwith contscale(C,0), and factor with contscale(C,0) "
        "minus\ncontscale(C,1)",
        xargs::fixed, 0),
    ROW(x_cost, "double cost(int,int,int);",
        "double cost (int C, int S1, int S2)cost of transforming, in character C, from state S1 to\nstate S2",
        xargs::fixed, 0),
    ROW(x_downstates, "int downstates(void*,...);",
        "int downstates (void*, ... )As in \"states()\", but saving down-pass states for\ninternal nodes",
        xargs::numbers, 1),
    ROW(x_editcost, "double editcost(int,int,...);",
        "double editcost (int N1 , int N2, ... [int S , int O, int E] )Edit cost (Needleman-Wunsch) between taxa N1 - "
        "N2.\nOptionally, S, O, and E, are substitution, gap opening,\nand gap extension costs, all optional "
        "(defaults 1:1:1).\nArg6 (if given), can be 0/1 to count gaps only",
        xargs::numbers, 2),
    ROW(x_isact, "int isact(int);", "int isact (int C)Is character C active?", xargs::fixed, 0),
    ROW(x_isadd, "int isadd(int);", "int isadd (int C)Is character C additive?", xargs::fixed, 0),
    ROW(x_iscont, "int iscont(int);", "int iscont (int C)Is character C continuous?", xargs::fixed, 0),
    ROW(x_isinfo, "int isinfo(int,...);",
        "int isinfo (int C, ... [int 0/1] )Return whether char C is informative (if second\nargument is 1, then it "
        "is for active taxa only)",
        xargs::numbers, 1),
    ROW(x_islmark, "int islmark(int);", "int islmark (int C)Is character C a landmark character?", xargs::fixed, 0),
    ROW(x_issank, "int issank(int);",
        "int issank (int C)Is character C a Sankoff character?\nReturn values:\n    0 - not Sankoff\n    1 - Sankoff "
        "and symmetric\n    2 - Sankoff and asymmetric\n    3 - Sankoff, asymmetric, and ancstate",
        xargs::fixed, 0),
    ROW(x_maxstate, "double maxstate(int);",
        "double maxstate (int C)Return maximum state of character C (use upper case, i.e.\n\"Maxstate()\", for "
        "number of states)",
        xargs::fixed, 0),
    ROW(x_Maxstate, "double Maxstate(int);", nullptr, xargs::fixed, 0),
    ROW(x_nstates, "int nstates(int);", "int nstates (int C)Number of states in character C", xargs::fixed, 0),
    ROW(x_nummissing, "int nummissing(int);",
        "int nummissing (int N)Number of missing entries in active characters of taxon N", xargs::fixed, 0),
    ROW(x_setats, "void setats(int**,int,int);",
        "void setats (int** src, int C , int N )\nThe opposite of \"states()\" --copies from\nsrc to data matrix, for "
        "C characters and N taxa.\nIf C and N are the dimensions of current matrix,\ntaxon names and trees "
        "preserved; otherwise, a \nnew matrix is created. If src[i][j] equals 0,\nthen that cell converted to "
        "missing (missing is\nkept as such).",
        xargs::fixed, 0),
    ROW(x_statediff, "int statediff(int,int,...);",
        "int statediff (int S1, int S2, ... [int additive] )Difference between state sets 1 and 2 (as bit sets)\nwith "
        "character as nonadditive (default, or arg3=0)\nor nadditive (arg3=1)",
        xargs::numbers, 2),
    ROW(x_states, "int states(void*,...);",
        "int states (void* save, ... [int T, int C, int N] )Save data matrix onto array (int **) pointed to by\narg1 "
        "(must be large enough to hold Nchar*Ntax values),\nas state (=bit) sets.  If T specified, then array\nwill "
        "save 2*Ntax-1 values, with states for internal\nnodes resulting from optimizing tree T.  If T, \nC, N "
        "specified, then arg1 can point to a single number.\nIf C is -1, then it copies all characters for the "
        "node(s)\nspecified (with arg1 pointing to \"int **\" or \"int *\",\n depending on whether N is negative or "
        "not).  Likewise\nfor N.  Thus, \"states(ptr)\" is equivalent to \n\"states(ptr,-1,-1,-1)\".  The return "
        "value of the\nfunction is the number of dimensions needed for\nthe given arguments (0=a pointer to a "
        "single number);\n\"regalfa\" and \"regbeta\" contain the numbers needed\nalong first and second dimension "
        "(0=none). If uncertain\nof the size and type required for arg1, pass NULL as\nfirst argument, which only "
        "sets regalfa and regbeta, and\nreturns number of dimensions required to store values\nSee also: "
        "downstates(), setats().",
        xargs::numbers, 1),
    ROW(x_taxinblock, "int taxinblock(int,int);", "int taxinblock (int N, int B)Is terminal taxon N in data block B?",
        xargs::fixed, 0),
    ROW(x_weight, "int weight(int);", "int weight (int C)Weight of character C", xargs::fixed, 0),
};
#undef ROW

xfamily character_functions() { return {char_rows, static_cast<int>(std::size(char_rows))}; }
