// Choosing and filtering the trees in memory without searching: "tchoose",
// "tsize", "tequal" and "unique". The score filter "best" lies above, with the
// scores; the condensing of "unique *" is reached through condense_hook, set
// by the collapsing code.
#include "trees/choose.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <vector>

// Each command scans mem_tree, fills an array with one entry per tree, and then acts on it once,
// through effect_tree_choice for flags or printable for values. The "unique" command goes in a
// fixed order: checks that can refuse, the constraint filter, the optional condensing, and last
// the removal of duplicates, because condensing can make trees equal and can add trees. Scratch
// arrays lie in the arena between losegis and loset, except the flags that have to outlast
// condensing.
void (*condense_hook)(int mode) = nullptr;
void (*condense_check_hook)(int mode) = nullptr;

// Must come before condense_kept, which calls condense_hook without testing it for null.
void condense_precheck(int mode)
{
    if (!condense_hook) errmsg("Condensing trees is not available in this version");
    if (condense_check_hook) condense_check_hook(mode);
}

void tchoosecom()
{
    if (!trees_in_mem) errmsg("No trees to choose from");
    char* mark = losegis();
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (peep() == '/') {
        gtnb();
        // A slash stands for the last tree in memory and takes the place of a scope.
        flags[trees_in_mem - 1] = 1;
    } else if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr)) {
        loset(mark);
        return;
    }
    refuse_words_left();
    tojoinem("Selecting tree(s) ");
    for (int t = 0; t < trees_in_mem; ++t)
        if (flags[t] > 0) tojoinem(intvert(t), ", ");
    spewout();
    // The list of numbers is printed before this call because the choice changes trees_in_mem; the
    // closing message then reads it as the number selected.
    effect_tree_choice(flags);
    loset(mark);
    spewem(intvert(trees_in_mem), "trees selected");
}

void tsizecom()
{
    notreeerror();
    char* mark = losegis();
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    // Without a scope, all trees are counted.
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    int* values = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem + 1));
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int t = 0; t < trees_in_mem; ++t) {
        // Trees outside the scope keep -1, which cannot be mistaken for a count.
        values[t] = -1;
        if (flags[t] <= 0) continue;
        dildit(t, trees_in_mem, "Counting taxa");
        nodsizes(mem_tree[t], sizes);
        // The root is node nt, so its size is that of the whole tree.
        values[t] = sizes[nt];
    }
    erdil();
    snprintf(tabletitle, sizeof tabletitle, "Number of taxa included in tree(s)");
    printable(0, trees_in_mem, values);
    loset(mark);
}

// After the scan, values[j] is the number of the first tree equal to j, and a negative value means
// no earlier equal. If trees 0, 2 and 5 are equal, entries 2 and 5 become 0. Trees already matched
// are skipped as i, since their equals were found from the first one.
void tequalcom()
{
    char* mark = losegis();
    int* values = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem + 1));
    for (int t = 0; t < trees_in_mem; ++t) values[t] = -4;
    for (int i = 0; i < trees_in_mem; ++i) {
        if (values[i] >= 0) continue;
        dildit(i, trees_in_mem, "Comparing");
        for (int j = i + 1; j < trees_in_mem; ++j)
            if (values[j] < 0 && equal_tree(mem_tree[i], mem_tree[j])) {
                values[j] = i;
                // Still negative, so the first occurrence is not taken for a duplicate by the
                // tests above.
                if (printable == printable_default) values[i] = -5;
            }
    }
    erdil();
    snprintf(tabletitle, sizeof tabletitle, "%s", "Non-unique tree(s)");
    if (printable == printable_optional) strcat(tabletitle, " (duplicate/first occurence)");
    printable(0, trees_in_mem, values);
    loset(mark);
}

// Flags are only cleared here, so trees dropped earlier stay dropped and are not tested again. A
// mode of 0 leaves all flags as they were.
void filter_by_constraints(signed char* keep, int mode)
{
    if (!mode) return;
    for (int t = trees_in_mem - 1; t >= 0; --t) {
        if (keep[t] <= 0) continue;
        dildit(trees_in_mem - t, trees_in_mem, "Checking monophyly");
        bool ok = mono_isok(mem_tree[t]);
        // With mode -1 the right side is false, so a tree that fulfills the constraints is the one
        // cleared.
        if (ok != (mode > 0)) keep[t] = 0;
    }
    erdil();
}

void condense_kept(std::vector<signed char>& keep, int mode)
{
    int before = trees_in_mem;
    condense_hook(mode);
    // rule 4 appends the expansions of the trees as further trees, kept
    keep.resize(static_cast<size_t>(trees_in_mem) + 1, 1);
    // resize gives 1 only to new entries, while the old spare entry now may belong to an added
    // tree. Growing from 10 to 12 trees, resize sets entries 11 and 12 and this loop also sets
    // entry 10.
    for (int k = before; k <= trees_in_mem; ++k) keep[static_cast<size_t>(k)] = 1;
}

// Of equal trees the one with the lowest number survives. Trees whose flag is already cleared take
// no part, so they cannot remove a kept one.
void remove_duplicates(signed char* keep)
{
    for (int i = 0; i + 1 < trees_in_mem; ++i) {
        if (keep[i] <= 0) continue;
        dildit(i, trees_in_mem, "Comparing");
        for (int j = i + 1; j < trees_in_mem; ++j)
            if (keep[j] > 0 && equal_tree(mem_tree[i], mem_tree[j])) {
                keep[j] = 0;
                // The survivor joins the groups of its duplicate: group bits 1 and 4 become 5.
                // Without tree groups the loop does nothing.
                for (int w = 0; w < treegroupcells && treegroup; ++w) treegroup_of(i)[w] |= treegroup_of(j)[w];
            }
    }
    erdil();
    effect_tree_choice(keep);
}

void constraint_note(int mode)
{
    if (mode > 0) tojoinem(" (all fulfill constraints)");
    else if (mode < 0) tojoinem(" (none fulfills constraints)");
}

void uniquecom()
{
    wipetag(&schtag);
    int mode = 0;
    bool collapse = false;
    for (;;) {
        int c = peep();
        if (c == '*') collapse = true;
        else if (c == '[') mode = 1;
        else if (c == ']') mode = -1;
        else break;
        // The marks may come in any order, and of several brackets the last one read sets the
        // mode.
        gtnb();
    }
    refuse_words_left();
    if (mode && !consttag) errmsg("No constraints defined");
    // collapsing optimizes the trees on the data, as "condense" does
    if (collapse) {
        notreeerror();
        condense_precheck(mode);
    }
    // the condensing may build search memory in the arena: the flags stay outside it
    std::vector<signed char> keep(static_cast<size_t>(trees_in_mem) + 1, 1);
    filter_by_constraints(keep.data(), mode);
    if (collapse) condense_kept(keep, mode);
    remove_duplicates(keep.data());
    tojoinem(intvert(trees_in_mem), " trees retained");
    constraint_note(mode);
    spewout();
}
