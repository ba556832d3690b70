// "tplot" draws the chosen trees (diagrams of diagram.cpp) or writes them as a
// "tread" command, and sets the two layout switches; "tnodes" counts internal
// nodes or lists the forks of each node through the table printer.
#include "trees/plotcmds.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <string>

// Reads the "tplot" and "tnodes" commands and turns the trees they choose into diagrams, "tread"
// text or tables of counts. A scope becomes one flag per tree, and the loops then handle the trees
// whose flag is above zero. For text, tplotcom puts the tree in plotted before it calls
// tplotcom_helper, which takes the tree from there, so that order must hold.
#define PLOTCMDS_FILE_STATE(X, A) \
    X(data, const short*, plotted, nullptr)                  /* the tree being written by tplotcom_helper */
VUK_FILE_STATE(PLOTCMDS_FILE_STATE)

void tplotcom_helper(int node)
{
    std::string text;
    tree_text(plotted, text, nullptr, node);
    spew_long(text);
}

static void layout_switches(int sign)
{
    // both signs are read, and the command's end checked, before either switch changes
    int c = gtch();
    // The second sign is optional. Any other character goes back to the input, and c = 0 then
    // leaves heavy_first as it was: "+-" turns dotruesymtrees on and heavy_first off, while "+"
    // alone changes only the former.
    if (c != '+' && c != '-') {
        ungtch();
        c = 0;
    }
    refuse_words_left();
    dotruesymtrees = sign == '+';
    joinem(sign == '+' ? "Drawing trees symmetrically" : "Drawing trees asymmetrycally");
    newln();
    if (c) {
        heavy_first = c == '+';
        joinem(c == '+' ? "Drawing second largest clade first" : "Drawing trees with clades increasing in size");
        newln();
    }
}

// The trees chosen by the options "/" and a scope: flags per tree.
static signed char* chosen_trees(bool& star, bool& last)
{
    star = last = false;
    for (int c = peep(); c == '*' || c == '/'; c = peep()) {
        gtnb();
        if (c == '*') star = true;
        else last = true;
    }
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    int named = read_scope(flags, 0, trees_in_mem, "tree", nullptr);
    // With no tree named, all are chosen, unless "/" asked for the last one. Among 5 trees, "/"
    // alone sets flag 4, and "/" with a scope of 0 sets flags 0 and 4.
    if (!named && !last)
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    // Needs at least one tree, or the index would be -1; tplotcom calls notreeerror before it
    // comes here.
    if (last) flags[trees_in_mem - 1] = 1;
    return flags;
}

void tplotcom()
{
    // The switches are handled ahead of notreeerror because they need no tree.
    int c = peep();
    if (c == '+' || c == '-') {
        gtnb();
        layout_switches(c);
        return;
    }
    notreeerror();
    tplotmem();
    bool star, last;
    signed char* flags = chosen_trees(star, last);
    if (star) {
        // The heading states how many trees follow, so they are counted before the first is
        // written.
        int count = 0;
        for (int t = 0; t < trees_in_mem; ++t)
            if (flags[t] > 0) ++count;
        bool first = true;
        for (int t = 0; t < trees_in_mem; ++t) {
            if (flags[t] <= 0) continue;
            if (first) myp("Tread 'set of %i trees'\n", count);
            else {
                tojoin(" *");
                spewout();
            }
            first = false;
            plotted = mem_tree[t];
            tplotcom_helper(nt);
        }
        tojoin(" ; ");
        spewout();
        erdil();
        newln();
        return;
    }
    if (!nakedtree)
        for (int j = 0; j < nodz; ++j) snprintf(nodmsg[j], static_cast<size_t>(2 * Namesize), "%i", j);
    for (int t = 0; t < trees_in_mem;) {
        if (flags[t] <= 0) {
            ++t;
            continue;
        }
        snprintf(treetitle, sizeof treetitle, last ? "Tree %i (last tree in memory):" : "Tree %i:", t);
        // The step is what drawtree returns, not a fixed 1, so a return of 0 would draw the same
        // tree forever.
        t += drawtree(mem_tree[t], nt);
    }
    erdil();
    newln();
}

void tnodescom()
{
    notreeerror();
    bool forks = gotc('*');
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    if (!forks) {
        int* values = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem + 10));
        // Internal nodes run from nt, the root, to tree[nt] - 1, and the root is not counted: with
        // nt = 10 and tree[nt] = 19 the result is 8. Trees not chosen get -1, which no count of 0
        // can be mistaken for.
        for (int t = 0; t < trees_in_mem; ++t) values[t] = flags[t] > 0 ? mem_tree[t][nt] - nt - 1 : -1;
        snprintf(tabletitle, sizeof tabletitle, "Nodes in trees");
        printable(0, trees_in_mem, values);
        newln();
        return;
    }
    short* counts = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int* values = lo_alloc<int>(static_cast<uint32_t>(nodz + 10));
    for (int t = 0; t < trees_in_mem; ++t) {
        if (flags[t] <= 0) continue;
        const short* tree = mem_tree[t];
        getnodfork(tree, counts);
        // Only nt to tree[nt] - 1 is filled for this tree, and printable gets the same bounds;
        // entries beyond may hold values of an earlier, larger tree.
        for (int v = nt; v < tree[nt]; ++v) values[v] = counts[v];
        snprintf(tabletitle, sizeof tabletitle, "Forks in tree %i", t);
        printable(nt, tree[nt], values);
        newln();
    }
}

#undef PLOTCMDS_FILE_STATE
