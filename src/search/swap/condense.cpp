// "condense": collapses the branches of trees in memory that the collapsing
// rule in force does not support (optionally keeping constrained groups and
// ignoring some taxa), or chosen nodes of one tree or of the tag tree. It sits
// with the swappers because the SPR and TBR rules need the search memory; it
// lends "unique *" and "best *" its condensing through condense_hook.
#include "search/swap/condense.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/collapse.h"
#include "optim/optmem.h"
#include "search/swap/collapsers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/choose.h"
#include "trees/constraints.h"
#include "trees/prune.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>


static bool expansive_rule() { return current_collapsing_rule() == collapse_rule4 && !doautowt; }

static void check_condensing(int mode)
{
    if (mode == 1 && expansive_rule()) errmsg("Sorry, cannot use expansive rule 4 together with constraints");
}

void mark_unsupported_excluding(short* tree, short* marks, const signed char* excl)
{
    mark_supported(tree, marks, excl);
    for (int v = tree[nt] - 1; v > nt; --v) marks[v] = static_cast<short>(1 - marks[v]);
    marks[nt] = 0;
}

// Rule 4 on tree k: its expansions replace it in the buffer; returns the
// number of trees it produced.
static int expand_tree(int k, short* marks)
{
    int before = trees_in_mem;
    rule_4(mem_tree[k], marks, nullptr);
    if (trees_in_mem > before) {
        int last = trees_in_mem - 1;
        memcpy(mem_tree[k], mem_tree[last], sizeof(short) * static_cast<size_t>(nodz));
        if (treegroup_available()) memcpy(treegroup_of(k), treegroup_of(last), sizeof(uint32_t) * static_cast<size_t>(treegroupcells));
        --trees_in_mem;
    }
    for (int j = trees_in_mem - 1; j >= before; --j)
        for (int i = 0; i < before; ++i)
            if (equal_tree(mem_tree[j], mem_tree[i])) {
                deletree(j);
                break;
            }
    return trees_in_mem - before + 1;
}

void condensation(int mode)
{
    collapse_rule rule = current_collapsing_rule();
    check_condensing(mode);
    // The lists are read before anything changes, and kept outside the arena:
    // the memory of the rule lies below this command's scratch. Under the
    // swap-based rules a tree listed that a search would discard refuses the
    // command before any tree changes.
    std::vector<signed char> trees(static_cast<size_t>(trees_in_mem) + 1, 0);
    if (!read_scope(trees.data(), 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) trees[static_cast<size_t>(t)] = 1;
    std::vector<signed char> taxa;
    signed char* excl = nullptr;
    if (gotc('/')) {
        taxa.assign(static_cast<size_t>(nodz) + 1, 0);
        if (read_scope(taxa.data(), 0, nt, "taxon", taxname)) {
            if (expansive_rule())
                errmsg("Cannot condense excluding taxa under rule 4\n(But condensing first and then pruning is equivalent!)");
            excl = taxa.data();
            for (int t = 0; t < nt; ++t) excl[t] = excl[t] > 0;
        }
    }
    // a word left after the lists refuses the command before a tree changes
    refuse_words_left();
    used_trees used(trees.data());
    if (rule != collapse_none) {
        if (swap_based_rule(rule)) prepare_swap_collapse(used);
        else optmem();
    }
    char* mark = losegis();
    int selected = 0, produced = 0, done = 0;
    for (int t = 0; t < trees_in_mem; ++t) selected += used.use[t] > 0;
    short* marks = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    bool rule4 = expansive_rule();
    signed char* saved_exlist = swapcollapse_exlist;
    for (int k = trees_in_mem - 1; k >= 0; --k) {
        if (used.use[k] <= 0) continue;
        dildit(done++, selected, "Condensing");
        if (rule4) {
            produced += expand_tree(k, marks);
            continue;
        }
        short* tree = mem_tree[k];
        swapcollapse_exlist = excl;
        for (int j = 0; j < nodz; ++j) marks[j] = 0;
        mark_unsupported_excluding(tree, marks, excl);
        swapcollapse_exlist = saved_exlist;
        if (mode == 1) mark_constnodz_to_keep(tree, marks);
        delnodz(tree, marks);
        if (excl) pruntaxa(tree, reinterpret_cast<const char*>(excl));
        reset_nodz(tree, nullptr);
    }
    erdil();
    loset(mark);
    recalctree = 1;
    tojoinem(intvert(selected), " trees condensed ");
    if (rule4) tojoinem("- producing ", intvert(produced), " trees ");
    report_collapse_rule();
    spewout();
    if (mode == 1) spewem("Note: retained all constrained groups (even if unsupported)");
}

// After "/": chosen nodes of one tree, or of the tag tree.
static void user_condense_a_tree()
{
    char* mark = losegis();
    unsigned char* flags = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('*')) {
        if (!txtdatin) errmsg("No tag-tree");
        int top = txtr[nt];
        int c = peep();
        if (c == '=') {
            gtnb();
            char label[512];
            tag_label_flags(flags, nt + 1, top, label, sizeof label);
            snprintf(aprinbuf, sizeof aprinbuf, "Condensing all nodes labeled \"%s\"", label);
            spewem(aprinbuf);
        } else if (c == '<' || c == '>') {
            gtnb();
            double limit = gtdouble();
            refuse_words_left();
            int chosen = 0, skipped = 0;
            for (int v = nt + 1; v < top; ++v) {
                if (!isdigit(static_cast<unsigned char>(txtrmsg[v][0]))) {
                    ++skipped;
                    continue;
                }
                double value = atof(txtrmsg[v]);
                if (c == '<' ? value < limit : value > limit) flags[v] = 1, ++chosen;
            }
            snprintf(aprinbuf, sizeof aprinbuf, c == '<' ? "Condensing %i nodes with tag less than %f" : "Condensing %i nodes with tag larger than %f",
                     chosen, limit);
            tojoinem(aprinbuf);
            if (skipped) {
                snprintf(aprinbuf, sizeof aprinbuf, "\nNote: skipped %i groups without numerical tag", skipped);
                tojoinem(aprinbuf);
            }
            spewout();
        } else {
            signed char* nodes = zlo_alloc<signed char>(static_cast<uint32_t>(top + 1));
            if (!read_scope(nodes, 0, top, "internal node", nullptr)) errmsg("Must specify a set of nodes to condense");
            refuse_words_left();
            for (int v = nt + 1; v < top; ++v) flags[v] = nodes[v] > 0;
        }
        for (int v = 0; v <= nt; ++v) flags[v] = 0;
        delnodz_from_tag(flags);
        loset(mark);
        return;
    }
    long t = gtnu();
    isatree(t);
    short* tree = mem_tree[t];
    int top = tree[nt];
    signed char* nodes = zlo_alloc<signed char>(static_cast<uint32_t>(top + 1));
    if (!read_scope(nodes, 0, top, "internal node", nullptr)) errmsg("Must specify a set of nodes to condense");
    refuse_words_left();
    short* marks = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int v = nt + 1; v < top; ++v) marks[v] = nodes[v] > 0;
    delnodz(tree, marks);
    reset_nodz(tree, nullptr);
    recalctree = 1;
    loset(mark);
}

void condensecom()
{
    notreeerror();
    int mode = 0;
    if (gotc('[')) {
        if (!consttag) errmsg("No constraints defined");
        mode = 1;
    }
    if (gotc('/')) {
        user_condense_a_tree();
        return;
    }
    condensation(mode);
}

void condense_startup()
{
    condense_hook = condensation;
    condense_check_hook = check_condensing;
}
