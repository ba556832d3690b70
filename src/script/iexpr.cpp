// The frame of the internal expressions: registration of the families'
// handlers, dispatch of a word to its handler, the argument readers and error
// words the families share, the list target helpers and the "help+" listing.
// The names themselves and their help texts are in iexpr_help.cpp; what each
// name computes is in its family's file.
#include "script/iexpr.h"
#include "data/data.h"
#include "script/expr.h"
#include "script/varnames.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/trees_state.h"
#include <cassert>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>

// --- registration and dispatch -------------------------------------------------------------

static std::unordered_map<std::string_view, expression_fn>& handlers()
{
    static std::unordered_map<std::string_view, expression_fn> table;
    return table;
}

void add_expressions(const expression_rec* rows)
{
    for (; rows->name; ++rows) {
        assert(is_accepted_expression(rows->name));
        // Start-up may run more than once (tests): the same row again is no change.
        auto done = handlers().emplace(rows->name, rows->fn);
        assert(done.second || done.first->second == rows->fn);
        (void)done;
    }
}

void expression_not_available(const char* name) { errmsg(name, "not available"); }

bool has_expression(const char* word) { return handlers().count(word) != 0; }

double internal_expression_of(const char* word, int& found)
{
    found = 1;
    auto it = handlers().find(word);
    if (it != handlers().end()) return it->second(word);
    if (is_accepted_expression(word)) expression_not_available(word);
    found = 0;
    return 0.0;
}

double internal_expression(int& found)
{
    // The handler may reuse str_space (group names, error words): keep the name.
    char word[64];
    size_t n = strlen(str_space);
    if (n >= sizeof word) {
        found = 0;
        return 0.0;
    }
    memcpy(word, str_space, n + 1);
    return internal_expression_of(word, found);
}

void expressions_startup()
{
    internal_variable = internal_expression;
    macrohelp = macrohelp_listing;
    is_expression_name = is_reserved_expression;
    data_expressions();
    group_expressions();
    tree_expressions();
    score_expressions();
    compare_expressions();
    number_expressions();
    state_expressions();
    recs_expressions();
}

// --- error words ---------------------------------------------------------------------------

void brackerror() { errmsg("Need opening brackets"); }
void numerror() { errmsg("Give number"); }
void noderror() { errmsg("Tree doesn't have such node"); }
void treerror() { errmsg("Only", intvert(trees_in_mem), "trees in memory"); }
void charerror() { errmsg("Character number required ( 0 -", intvert(nc - 1), ")"); }
void taxerror() { errmsg("Taxon number required ( 0 -", intvert(nt - 1), ")"); }

// --- argument readers ----------------------------------------------------------------------

void openbra()
{
    if (gtnb() != '[') brackerror();
}

bool next_is(int ch) { return peep() == ch; }

bool digit_follows() { return isdigit(peep()) != 0; }

int tree_arg()
{
    int t = imacnu();
    if (t < 0) numerror();
    if (t >= trees_in_mem) treerror();
    return t;
}

int char_arg()
{
    int c = imacnu();
    if (c < 0 || c >= nc) charerror();
    return c;
}

int var_arg()
{
    show_matched_varname = 1;
    int v = imacnu();
    if (!matched_varname) v = shifted_cell(v);
    safevarnum(v);
    return v;
}

int get_treenu()
{
    int t = braknu();
    if (t < 0 || t >= trees_in_mem) treerror();
    matchbra();
    return t;
}

int getcharnu()
{
    int c = braknu();
    if (c < 0 || c >= nc) charerror();
    matchbra();
    return c;
}

// A node of tree t: below the tree's top, and in the tree (a taxon whose
// entry is 0 is absent).
int node_arg(int t)
{
    int n = imacnu();
    const short* tr = mem_tree[t];
    if (n < 0 || n >= tr[nt] || n >= nodz || (n != nt && !tr[n])) noderror();
    return n;
}

void get_treenod(int& T, int& N)
{
    T = braknu();
    if (T < 0 || T >= trees_in_mem) treerror();
    N = node_arg(T);
    matchbra();
}

void get_treenodnod(int& T, int& N1, int& N2)
{
    T = braknu();
    if (T < 0 || T >= trees_in_mem) treerror();
    N1 = node_arg(T);
    N2 = node_arg(T);
    matchbra();
}

// --- blocks ------------------------------------------------------------------------------

int get_block_number()
{
    if (digit_follows()) {
        int b = imacnu();
        if (b > nblocks) myerr("Only %i blocks (1-%i) defined", nblocks, nblocks);
        return b;
    }
    // A block name runs to a blank, ';' or ']' (the bracket stays for the caller).
    char token[128];
    int n = 0, c = gtnb();
    while (c > ' ' && c != ';' && c != ']') {
        if (n < static_cast<int>(sizeof token) - 1) token[n++] = static_cast<char>(c);
        c = gtch();
    }
    ungtch();
    token[n] = 0;
    if (blockname && n)
        for (int i = 1; i <= nblocks; ++i)
            if (blockname[i] && blockname[i][0] && !brevcomp(token, blockname[i])) return i;
    errmsg("No block called", token);
}

int giveme_block_start(int B)
{
    if (!nc) return 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].block >= B) return c;
    return nc;
}

int giveme_block_end(int B)
{
    if (B <= 0) return nc ? nc - 1 : 0;   // block 0: every character
    for (int c = nc - 1; c >= 1; --c)
        if (charcodes[c].block <= B) return c;
    return 0;
}

// --- groups ------------------------------------------------------------------------------

static const char* group_kind_word(int kind)
{
    switch (kind) {
    case 'a': return "taxon";
    case 'x': return "character";
    case 't': return "tree";
    default: return "host";
    }
}

static const char* iexpr_group_name(int kind, int i)
{
    switch (kind) {
    case 'a': return taxgroupname ? taxgroupname[i] : nullptr;
    case 'x': return chargroupname ? chargroupname[i] : nullptr;
    case 't': return treegroupname ? treegroupname_of(i) : nullptr;
    default: return hostgroupname ? hostgroupname[i] : nullptr;
    }
}

int get_num_for_group(int kind)
{
    if (gtnb() != '[') errmsg("Expected opening brackets");
    if (digit_follows()) return imacnu();
    // The name goes into a buffer of its own: it stops at a blank or a
    // delimiter (consumed) or after Namesize characters, the last of which is
    // then lost; a name longer than the buffer is refused.
    char name[256];
    int n = 0;
    for (;;) {
        int c = gtch();
        if (c <= ' ' || strchr("!&(*+-./;<=>@[]{|})", c)) break;
        if (n == static_cast<int>(sizeof name) - 1) errmsg("Group name too long");
        name[n++] = static_cast<char>(c);
        if (n >= Namesize) {
            --n;
            break;
        }
    }
    name[n] = 0;
    int count = kind == 't' ? num_treegroups : 32;
    for (int i = 0; i < count; ++i) {
        const char* g = iexpr_group_name(kind, i);
        if (g && !strcmp(g, name)) return i;
    }
    myerr("Expected number or name for a %s-group", group_kind_word(kind));
}

// --- list results --------------------------------------------------------------------------

void put_list(int i, double v) { putvar(shifted_liststart + i, v); }

// The value of the target's base cell as the list checks left it: "set" stores
// the result there, so a chain cell of an array keeps its pointer.
double list_result() { return static_cast<double>(static_cast<long long>(getvar(liststart))); }

// --- help listing ------------------------------------------------------------------------

void display_macro_help(int row, int mode)
{
    const expression_help_rec& r = expression_help[row];
    if (mode == 1) {
        int len = static_cast<int>(strlen(r.name));
        tojoin(r.name);
        if (len < 15) spewspx(15 - len);
        spewjn();
        return;
    }
    joinem(r.name, " ", r.help);
    newln();
}

void macrohelp_listing()
{
    int c = peep();
    if (c == '*') {
        gtnb();
        spewem("\nFull List of Expressions:\n");
        for (int i = 0; expression_help[i].name; ++i) {
            display_macro_help(i, 0);
            newln();
        }
        newln();
        return;
    }
    if (c == ';') {
        newln();
        newln();
        spewem("Expressions (enter \"help+xxx\" for help on xxx):");
        joinem("   ");
        int col = 0;
        for (int i = 0; expression_help[i].name; ++i) {
            display_macro_help(i, 1);
            if (expression_help[i].name[0] == '\r') col = 5;
            else ++col;
            if (col == 5) {
                newln();
                joinem("   ");
                col = 0;
            }
        }
        newln();
        if (col) newln();
        return;
    }
    if (c == '?') gtnb();
    rdcmd();
    if (!cmdname[0]) return;
    bool any = false;
    for (int i = 0; expression_help[i].name; ++i)
        if (!namediff(cmdname, expression_help[i].name)) {
            newln();
            display_macro_help(i, 0);
            newln();
            any = true;
        }
    if (!any) {
        newln();
        joinem(cmdname, ": invalid macro expression");
        newln();
        newln();
    }
}
