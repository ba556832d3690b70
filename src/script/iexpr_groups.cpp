// Internal expressions over named groups of taxa, characters and trees, the
// data blocks and the taxonomy in taxon names. The group and block readers
// are the frame's (iexpr.cpp); the landmark expressions are the landmark
// subsystem's (landmarks/landexpr.cpp).
#include "data/data.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/trees_state.h"
#include <cstring>

// --- blocks ------------------------------------------------------------------------------

static double nblocks_expr(const char*) { return nblocks; }

static int bracketed_block()
{
    openbra();
    int b = get_block_number();
    matchbra();
    return b;
}

// Returns the first character whose block number is at least b, so a block without characters
// gives the start of the next one. With blocks 1 1 3 3, block 2 starts at 2; when no character
// qualifies the result is nc.
static double blockstart_expr(const char*)
{
    int b = bracketed_block();
    if (b < 2) return 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].block >= b) return c;
    return nc;
}

// Mirrors blockstart from the other end. With blocks 1 1 3 3, block 2 ends at 1, before its start
// at 2, which marks it as empty. The scan stops at character 1 because 0 is the fallback.
static double blockend_expr(const char*)
{
    int b = bracketed_block();
    if (b == nblocks) return nc - 1;
    for (int c = nc - 1; c >= 1; --c)
        if (charcodes[c].block <= b) return c;
    return 0;
}

static bool has_data(int t, int c)
{
    uint32_t cell = cellof(t, c);
    return charcodes[c].cont ? cell != CONT_MISSING : cell != MISSING;
}

// Stops at the first character of the block that has data for the taxon; the result is 1 or 0, not
// a count.
static double taxinblock_expr(const char*)
{
    openbra();
    int t = imacnu();
    isatax(t);
    int b = get_block_number();
    int from = giveme_block_start(b), to = giveme_block_end(b);
    matchbra();
    for (int c = from; c <= to && c < nc; ++c)
        if (has_data(t, c)) return 1;
    return 0;
}

static double blocklist_expr(const char*)
{
    openbra();
    int t = imacnu();
    isatax(t);
    matchbra();
    isit_array(nblocks, "Blocklist possibly");
    listsize = -1;
    int last = 0;
    for (int c = 0; c < nc; ++c) {
        int b = charcodes[c].block;
        // Only a change of block adds an entry, so a run of characters in one block is written
        // once: blocks 1 1 2 2, all with data, give 1 and 2.
        if (cellof(t, c) == MISSING || b == last) continue;
        // Blocks that come back after another are not written again past the
        // room that was checked.
        if (listsize + 1 >= nblocks) break;
        put_list(++listsize, b);
        last = b;
    }
    return list_result();
}

// --- groups ------------------------------------------------------------------------------

static bool bit_of(uint32_t word, int g) { return word >> (static_cast<unsigned>(g) & 31u) & 1u; }

// A tree-group number must name one of the groups the trees have bits for.
static void check_tree_group(int g)
{
    // Membership bits are spread over 32-bit words, so the word must exist as well as the group.
    // Group 40 lies in word 1, bit 8, and needs treegroupcells to be at least 2.
    if (g < 0 || g >= num_treegroups || g / 32 >= treegroupcells)
        myerr("Tree group %i does not exist (0-%i)", g, num_treegroups - 1);
}

static bool tree_in_group(int tree, int g) { return bit_of(treegroup_of(tree)[g / 32], g); }

// Each character has one word of membership bits in chargroup, and the count is of the characters
// with bit g set.
static double charsingp_expr(const char*)
{
    nodaterror("referring to char. groups");
    int g = get_num_for_group('x');
    matchbra();
    int n = 0;
    for (int c = 0; c < nc; ++c)
        if (bit_of(chargroup[c], g)) ++n;
    return n;
}

static double taxingp_expr(const char*)
{
    nodaterror("referring to taxon groups");
    int g = get_num_for_group('a');
    matchbra();
    int n = 0;
    for (int t = 0; t < nt; ++t)
        if (bit_of(taxgroup[t], g)) ++n;
    return n;
}

static double treesingp_expr(const char*)
{
    nodaterror("referring to tree groups");
    int g = get_num_for_group('t');
    matchbra();
    // Has to come before the loop, since tree_in_group uses g as an index without testing it.
    check_tree_group(g);
    int n = 0;
    for (int t = 0; t < trees_in_mem; ++t)
        if (tree_in_group(t, g)) ++n;
    return n;
}

// "isinagroup", "isinxgroup", "isintgroup": the fifth letter is the kind.
static double isingroup_expr(const char* name)
{
    int kind = name[4];
    int g = get_num_for_group(kind);
    int n = imacnu();
    // The letter picks the upper bound for the item number, and the same letter picks the array
    // read after the closing bracket.
    int items = kind == 'a' ? nt : kind == 'x' ? nc : trees_in_mem;
    const char* word = kind == 'a' ? "taxon" : kind == 'x' ? "character" : "tree";
    if (n < 0 || n >= items) errmsg("No", word, "number", intvert(n));
    matchbra();
    if (kind == 'a') return bit_of(taxgroup[n], g);
    if (kind == 'x') return bit_of(chargroup[n], g);
    // Only tree groups need this test, because only their number selects a word as well as a bit.
    check_tree_group(g);
    return tree_in_group(n, g);
}

// Reads the name character by character, up to the closing bracket, a blank or a control
// character, then compares it with the names of the defined tree groups. Gives 1 on the first
// match and 0 otherwise.
static double havetgp_expr(const char*)
{
    nodaterror("referring to tree groups");
    openbra();
    // Bounded by the name buffer as well as by Namesize.
    char name[TREEGROUP_NAMESIZE * 8];
    // The final - 1 keeps room for the terminating zero written at name[n].
    int limit = (Namesize < static_cast<int>(sizeof name) ? Namesize : static_cast<int>(sizeof name)) - 1;
    int n = 0, c = gtnb();
    bool closed = false;
    for (;;) {
        if (c == ']') {
            closed = true;
            break;
        }
        if (c <= ' ') break;
        name[n++] = static_cast<char>(c);
        if (n >= limit) {
            // The buffer is full, so one more character decides: a bracket closes the name, a
            // blank ends it, and anything else means it is too long.
            int d = gtch();
            if (d != ']' && d > ' ') errmsg("Name for tree group too long");
            closed = d == ']';
            break;
        }
        c = gtch();
    }
    name[n] = 0;
    // When a blank ended the name the bracket is still unread. It is consumed before any return,
    // so parsing resumes after the expression.
    if (!closed) matchbra();
    if (!treegroup_available()) return 0;
    // A set bit in treegroupdef marks the group as defined; the names of other groups are not
    // compared.
    for (int i = 0; i < num_treegroups; ++i)
        if (bit_of(treegroupdef[i / 32], i) && !namediff(name, treegroupname_of(i))) return 1;
    return 0;
}

static double maxtgroup_expr(const char*) { return num_treegroups; }

// --- taxonomy ------------------------------------------------------------------------------

static bool have_taxonomy() { return allow_taxonomy && datatag && taxonomy_tree; }

static double iscateg_expr(const char*)
{
    openbra();
    int n = imacnu();
    matchbra();
    // A node outside the taxonomy answers 0 instead of raising an error. have_taxonomy must be
    // tested first, because taxonomy_tree may be null.
    if (!have_taxonomy() || n < 0 || n >= taxonomy_tree[nt]) return 0;
    return taxonomy_names && taxonomy_names[n] && taxonomy_names[n][0] ? 1 : 0;
}

// Gives 0 without a taxonomy, so taxonomy_tree is not read when it is null.
static double numcategs_expr(const char*) { return have_taxonomy() ? taxonomy_tree[nt] - 1 : 0; }

void group_expressions()
{
    static const expression_rec rows[] = {
        {"nblocks", nblocks_expr},       {"blockstart", blockstart_expr}, {"blockend", blockend_expr},
        {"taxinblock", taxinblock_expr}, {"blocklist", blocklist_expr},   {"charsingp", charsingp_expr},
        {"taxingp", taxingp_expr},       {"treesingp", treesingp_expr},   {"isinagroup", isingroup_expr},
        {"isinxgroup", isingroup_expr},  {"isintgroup", isingroup_expr},  {"havetgp", havetgp_expr},
        {"maxtgroup", maxtgroup_expr},   {"iscateg", iscateg_expr},       {"numcategs", numcategs_expr},
        {nullptr, nullptr},
    };
    // Names that share isingroup_expr must keep the kind as their fifth letter: "a", "x" or "t".
    add_expressions(rows);
}
