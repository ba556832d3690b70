// Shrunken taxon groups: the command "tshrink" (defining, activating and
// listing groups, saving trees with shrunken clades), the marks of the clades
// to show shrunk, and the parenthetical writer with shrunken clades. The
// records are allocated with the data by the tree buffer; the diagrams draw
// the marked clades.
#include "trees/shrink.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// Keeps a table of named taxon sets and writes trees in which a clade whose terminals equal one of
// the sets appears as the set's name. Commands enter through tshrinkcom, which runs shrink_command
// and then recounts the active groups; matching is skipped while that count is zero. For output,
// find_nodes_to_shrink puts group numbers in shrinkthenod, mksis links the children, and
// tsave_with_shrinks follows both, so the first two must run on a tree before the third.
void recount_shrinks()
{
    have_some_shrinks = 0;
    if (!tshrink) return;
    for (int i = 0; i < nodz; ++i)
        if (tshrink[i].defined && tshrink[i].active) ++have_some_shrinks;
}

// Taxa are packed 32 to a word: taxon 37 is bit 5 of word 1. The caller must keep t within 0 to nt
// - 1.
static bool has_taxon(const shrink_rec& g, int t) { return (g.taxa[t / 32] >> (t % 32)) & 1u; }

int shrink_of_taxa(const int* taxa, int n)
{
    if (!have_some_shrinks || !tshrink) return -1;
    for (int g = 0; g < nodz; ++g) {
        const shrink_rec& s = tshrink[g];
        // With equal counts, finding each given taxon in the group proves the sets equal, provided
        // the list in taxa has no duplicates.
        if (!s.defined || !s.active || s.count != n) continue;
        bool all = true;
        for (int i = 0; i < n && all; ++i) all = has_taxon(s, taxa[i]);
        if (all) return g;
    }
    return -1;
}

int find_nodes_to_shrink(const short* tree)
{
    int top = tree[nt];
    // Old marks are cleared before the early return, so a tree without matches never inherits the
    // marks of the tree handled before it.
    for (int u = nt; u < nodz; ++u) shrinkthenod[u] = -1;
    if (!have_some_shrinks || !tshrink || top <= nt + 1) return 0;
    char* mark = losegis();
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz));
    nodsizes(tree, sizes);
    // every group whose count matches, checked against the taxa below the node
    int marked = 0;
    // Internal nodes below the root run from nt + 1 to top - 1, because the root's entry holds one
    // past the highest node.
    for (int u = nt + 1; u < top; ++u) {
        for (int g = 0; g < nodz; ++g) {
            const shrink_rec& s = tshrink[g];
            if (!s.defined || !s.active || s.count != sizes[u]) continue;
            bool all = true;
            for (int t = 0; t < nt && all; ++t) {
                // A zero ancestor means the taxon is not in this tree; climbing from it would be
                // meaningless.
                if (!tree[t]) continue;
                int v = t;
                while (v != nt && v != u) v = tree[v];
                // The climb ended at u, so t lies below it. Only this direction is tested: the
                // sizes already agree, so a clade of 3 taxa all found in a group of 3 is that
                // group.
                if (v == u && !has_taxon(s, t)) all = false;
            }
            if (!all) continue;
            shrinkthenod[u] = static_cast<short>(g);
            ++marked;
            // The first match wins, so of two groups with the same taxa the lower number marks the
            // node.
            break;
        }
    }
    loset(mark);
    return marked;
}

void tsave_with_shrinks(const short* tree, int node)
{
    (void)tree;
    tojoin("(");
    // Only the children's marks are looked at, never that of the starting node. A marked clade is
    // not entered, so a smaller group nested inside it does not show.
    for (int d = lef[node]; d >= 0; d = sis[d]) {
        if (d < nt) {
            gimetax(d);
            tojoin(" ");
        } else if (shrinkthenod[d] >= 0) {
            tojoin(" ");
            tojoin(tshrink[shrinkthenod[d]].name);
            tojoin(" ");
        } else {
            tsave_with_shrinks(tree, d);
        }
    }
    tojoin(")");
}

// --- "tshrink" ---------------------------------------------------------------------------------

[[noreturn]] static void bad_number()
{
    char text[128];
    snprintf(text, sizeof text, "Shrink error: must specify a number between %i and %i", 0, nodz - 1);
    errmsg(text);
}

int getshrinknu(bool new_group)
{
    int c = gtnb();
    int n;
    if (c == '+') {
        // A negative or past-the-end value restarts at group 0; this covers both the reset value
        // -1 and the nodz left after the last group was used.
        n = nexshrink < 0 || nexshrink >= nodz ? 0 : nexshrink;
        // a group defined with "+" is a new one: groups already defined are
        // passed over, never overwritten
        for (int k = 0; new_group && tshrink[n].defined && k < nodz; ++k) n = n + 1 < nodz ? n + 1 : 0;
        if (new_group && tshrink[n].defined) errmsg("Shrink error: every group is defined");
        nexshrink = n + 1;
        return n;
    }
    if (isdigit(c)) {
        ungtch();
        n = gtnu();
        if (n < 0 || n >= nodz) bad_number();
    } else {
        ungtch();
        if (!getdastr('.')) bad_number();
        n = -1;
        // The lowest-numbered defined group that matches the name is taken; undefined records may
        // still hold old names and are passed over.
        for (int g = 0; g < nodz && n < 0; ++g)
            if (tshrink[g].defined && !brevcomp(cmdname, tshrink[g].name)) n = g;
        if (n < 0) {
            char text[2200];
            snprintf(text, sizeof text, "Shrink error: no group of taxa named %s", cmdname);
            errmsg(text);
        }
    }
    // "+" after a number or a name gives the group after it, not the same one
    nexshrink = n + 1;
    return n;
}

// Each group is printed as "=number name taxa", the same form define_groups reads.
void show_shrinks()
{
    myp("tshrink\n");
    for (int g = 0; g < nodz; ++g) {
        const shrink_rec& s = tshrink[g];
        if (!s.defined) continue;
        snprintf(aprinbuf, sizeof aprinbuf, "=%i %s ", g, s.name);
        tojoin(aprinbuf);
        for (int t = 0; t < nt; ++t)
            if (has_taxon(s, t)) {
                gimetax(t);
                tojoin(" ");
            }
        spewout();
    }
    myp(";\n");
}

// Reads any number of "=group name taxa" items. A number or name of an existing group replaces
// that group, while "+" picks an undefined one.
static void define_groups()
{
    while (gotc('=')) {
        int g = getshrinknu(true);
        int len = getdastr();
        if (!len) errmsg("Shrink error: name too long");
        if (len >= Namesize) errmsg("Shrink error: name too long");
        std::string name = cmdname;
        char* mark = losegis();
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(nt + 1));
        read_scope(flags, 0, nt, "taxon", taxname);
        // The record is touched only after the scope has been read, so an error there leaves the
        // old group intact.
        shrink_rec& s = tshrink[g];
        strcpy(s.name, name.c_str());
        // Rounds up to whole words, so 33 taxa take 2. They are cleared first because a redefined
        // group would otherwise keep its former members.
        int words = (nt + 31) / 32;
        for (int w = 0; w < words; ++w) s.taxa[w] = 0;
        s.count = 0;
        for (int t = 0; t < nt; ++t)
            if (flags[t] > 0) {
                s.taxa[t / 32] |= 1u << (t % 32);
                ++s.count;
            }
        s.active = s.defined = 1;
        loset(mark);
    }
}

static void list_by_activity(int c)
{
    tojoin("tshrink ");
    snprintf(aprinbuf, sizeof aprinbuf, "%c ", c);
    tojoin(aprinbuf);
    for (int g = 1; g < nodz; ++g) {
        const shrink_rec& s = tshrink[g];
        // '[' lists the active groups and ']' the defined but inactive ones.
        if (!s.defined || s.active != (c == '[')) continue;
        tojoin(s.name);
        tojoin(" ");
    }
    tojoin(";");
    spewout();
}

static void apply(int c, int g)
{
    // Removing a group clears only its defined flag; that is enough because the matching and
    // listing code tests defined too.
    if (c == '[') tshrink[g].active = 1;
    else if (c == ']') tshrink[g].active = 0;
    else tshrink[g].defined = 0;
}

// Items up to ";": a group, a.b, .b, a. or ".".
static void change_list(int c)
{
    for (;;) {
        int d = peep();
        if (d == ';' || d == EOF || !d) break;
        int from, to;
        if (d == '.') {
            gtnb();
            from = 0;
            // ".5" covers groups 0 to 5, and "." alone covers them all.
            to = isdigit(peep()) ? gtnu() : nodz - 1;
        } else {
            from = to = getshrinknu(false);
            if (gtch() == '.') to = isdigit(peep()) ? gtnu() : nodz - 1;
            else ungtch();
        }
        // An upper bound that is too high is clipped, not refused: with nodz 50, "3.80" changes
        // groups 3 to 49. A reversed range such as "5.3" changes nothing.
        if (to > nodz - 1) to = nodz - 1;
        for (int g = from; g <= to; ++g) apply(c, g);
    }
}

void save_shrinks_parenthetically()
{
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    // Without a scope, all trees in memory are saved.
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    int total = 0, done = 0;
    for (int t = 0; t < trees_in_mem; ++t)
        if (flags[t] > 0) ++total;
    myp("tread\n'trees with shrunken clades'\n");
    for (int t = 0; t < trees_in_mem; ++t) {
        if (flags[t] <= 0) continue;
        dildit(done++, total, "Saving");
        // The marks and the child links are shared by all trees, so both are rebuilt for each one
        // before it is written.
        find_nodes_to_shrink(mem_tree[t]);
        mksis(mem_tree[t]);
        tsave_with_shrinks(mem_tree[t], nt);
        spewout();
    }
    erdil();
    myp(";\n");
}

static void allowing(int on)
{
    joinem(on ? "A" : "Not a", "llowing shrinking of tree-groups");
    newln();
    if (datatag) myp("N.B. this will only save memory when reading a new dataset!\n");
}

static void shrink_command()
{
    int c = gtnb();
    if (c == '!') {
        allow_shrinkings = 0;
        // The groups themselves stay in the table; a zero count is what stops the matching.
        have_some_shrinks = 0;
        nexshrink = -1;
        allowing(0);
        return;
    }
    if (c == '+') {
        // With the table already there, shrinking works at once and the recount in tshrinkcom
        // brings back groups that are still active. Otherwise the value 2 records the wish, but
        // the check below accepts only 1.
        allow_shrinkings = tshrink ? 1 : 2;
        allowing(1);
        return;
    }
    needs_data("tshrink");
    if (allow_shrinkings != 1 || !tshrink) errmsg("No memory was allocated for shrinking trees!");
    switch (c) {
    case ';': ungtch(); show_shrinks(); return;
    case '/':
        for (int g = 0; g < nodz; ++g) tshrink[g].active = tshrink[g].defined = 0;
        have_some_shrinks = 0;
        nexshrink = -1;
        define_groups();
        break;
    // The '=' is put back because define_groups consumes it itself for each item.
    case '=': ungtch(); define_groups(); break;
    case '[':
    case ']':
    case '-':
        if (peep() == ';') {
            if (c == '-') return;
            list_by_activity(c);
            return;
        }
        change_list(c);
        break;
    case '*':
        notreeerror();
        save_shrinks_parenthetically();
        return;
    default: ungtch(); show_shrinks(); return;
    }
}

void tshrinkcom()
{
    // a definition or change that fails halfway keeps what it did before the
    // error, and the count of groups shown must follow it
    try {
        shrink_command();
    } catch (...) {
        if (allow_shrinkings == 1 && tshrink) recount_shrinks();
        throw;
    }
    // Skipped when shrinking is off, so that "tshrink !" keeps the count at zero although active
    // groups remain in the table.
    if (allow_shrinkings == 1 && tshrink) recount_shrinks();
}
