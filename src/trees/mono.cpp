// "mono": which trees in memory fulfil (or violate) the constraints, as a
// whole or constraint by constraint.
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>

// Reads the options and the tree scope, then reports in one of two ways: a single table over the
// trees, each judged by mono_isok, or with '*' a table per chosen tree, filled constraint by
// constraint. Both routes turn a result around for '-' by comparing it with the violated flag. The
// cell codes differ in use: per tree, an unmarked result is CELL_BLANK and an unchosen tree
// CELL_NONE; per constraint, an unmarked result is CELL_NONE.
static constexpr int CELL_X = -5, CELL_BLANK = -4, CELL_NONE = -1;

// One table per tree over the constraints: positive, negative, then the
// groups of the tree constraint.
static void starmono(bool violated, const signed char* trees)
{
    if (!constnum && !anticonstnum && !(constree && constreenum)) errmsg("No constraints defined");
    // Groups are the nodes above the root nt: with nt = 10 and constree[nt] = 14 they are 11, 12
    // and 13, so 3.
    int groups = constree && constreenum ? constree[nt] - nt - 1 : 0;
    int cells = constnum + anticonstnum + groups;
    int* values = lo_alloc<int>(static_cast<uint32_t>(cells + 1));
    unsigned char* can = zlo_alloc<unsigned char>(static_cast<uint32_t>(anticonstnum + 1));
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int k = 0; k < trees_in_mem; ++k) {
        if (trees[k] <= 0) continue;
        short* tree = mem_tree[k];
        int x = 0, c = 0;
        // Cells go in strictly by constraint order, c running on through the three sections; x
        // counts only the marks, for the title.
        auto put = [&](bool mark) {
            values[c++] = mark ? CELL_X : CELL_NONE;
            x += mark;
        };
        if (constnum) {
            // A group on one step or fewer counts as fulfilled; at 2 steps the test is false,
            // which marks the cell only under '-'.
            constraint_steps(tree, constmat, consteps, poscells, 0);
            for (int i = 0; i < constnum; ++i) put((consteps[i] <= 1) != violated);
        }
        if (anticonstnum) {
            canbenonmono(tree, can);
            constraint_steps(tree, anticonstmat, anticonsteps, anticells, 0);
            for (int i = 0; i < anticonstnum; ++i) {
                // A constraint this tree cannot break or meet either way stays out of the count,
                // with or without '-'.
                if (!can[i]) values[c++] = CELL_BLANK;
                else put((anticonsteps[i] >= 2) != violated);
            }
        }
        if (groups) {
            nodsizes(tree, sizes);
            int present = 0;
            for (int t = 0; t < nt; ++t) present += tree[t] != 0;
            for (int g = nt + 1; g < constree[nt]; ++g) put(singlemono(tree, g, sizes, present) != violated);
        }
        snprintf(tabletitle, sizeof tabletitle, violated ? "Tree %i, %i constraints violated" : "Tree %i, %i constraints fulfilled", k, x);
        printable(0, cells, values);
    }
}

void monocom()
{
    notreeerror();
    bool violated = false, star = false;
    for (int c = peep(); c == '-' || c == '*'; c = peep()) {
        gtnb();
        if (c == '-') violated = true;
        else star = true;
    }
    if (!consttag) errmsg("No constraints defined");
    char* mark = losegis();
    signed char* trees = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) trees[t] = 1;
    // The arrays starmono allocates are released here too, since it takes no mark of its own.
    if (star) {
        starmono(violated, trees);
        loset(mark);
        return;
    }
    int* values = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem + 1));
    int end = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        values[k] = CELL_NONE;
        if (trees[k] <= 0) continue;
        dildit(k, trees_in_mem, "Checking monophyly");
        values[k] = (mono_isok(mem_tree[k]) != 0) != violated ? CELL_X : CELL_BLANK;
        // The table stops after the last chosen tree: choosing 2 and 5 gives cells 0 to 5, and no
        // choice gives none.
        end = k + 1;
    }
    erdil();
    snprintf(tabletitle, sizeof tabletitle, "%s", violated ? "Tree(s) violating constraints:" : "Tree(s) fulfilling constraints:");
    printable(0, end, values);
    loset(mark);
}
