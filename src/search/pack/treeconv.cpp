// Trees in search numbering: the checks of the trees in memory before a
// search (rooting on the outgroup, constraints, taxa matching the active
// ones, binary), and the conversions of one tree or of the whole buffer
// between data numbering and search numbering.
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/settings.h"
#include "search/pack/treeconv.h"
#include "search/pack/handovers.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/bintrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/reroot.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The trees are left unchecked inside a resampling run that limits commands.
static bool status_checked() { return !(jaking == 1 && !allow_all_commands); }

static bool checked(const used_trees* used, int k) { return !used || used->use[k] > 0; }

[[noreturn]] static void no_outgroup_error(int k)
{
    errmsg(std::string("Tree ") + intvert(k) + " does not include current outgroup (" + taxname[outgroup] +
           ") and cannot be rerooted");
}

static bool matches_active_taxa(const short* t)
{
    for (int taxon = 0; taxon < nt; ++taxon)
        if ((t[taxon] != 0) != (taxact[taxon] != 0)) return false;
    return true;
}

// The used trees are checked as the checks below would, on copies: the first
// that would fail refuses the command, naming it, before any tree changes.
void refuse_unswappable(const used_trees& used)
{
    if (!status_checked()) return;
    for (int k = trees_in_mem - 1; k >= 0; --k)
        if (checked(&used, k) && !mem_tree[k][outgroup]) no_outgroup_error(k);
    for (int k = 0; k < trees_in_mem; ++k)
        if (checked(&used, k) && !matches_active_taxa(mem_tree[k]))
            errmsg("Tree", intvert(k), "does not match active taxa and cannot be swapped");
    if (!do_constraints || !consttag) return;
    std::vector<short> t(static_cast<size_t>(nodz));
    for (int k = 0; k < trees_in_mem; ++k) {
        if (!checked(&used, k)) continue;
        memcpy(t.data(), mem_tree[k], t.size() * sizeof(short));
        if (t[static_cast<size_t>(outgroup)] != nt) reroot(t.data(), outgroup, nt);
        if (!mono_isok(t.data())) errmsg("Tree", intvert(k), "does not fulfill constraints and cannot be swapped");
    }
}

void chk_tree_status(const used_trees* used)
{
    if (!status_checked()) {
        // The trees of a resampling replicate come from its own searches, but
        // a tree may have been read there, and one may be a consensus ("xmult"
        // with "consense" saves one): the swappers take neither a tree that
        // lacks an active taxon, which is refused (a tree used by name) or
        // goes, nor one with polytomies, which is resolved, quietly and with
        // the replicate's random sequence left as it was.
        for (int k = 0; used && k < trees_in_mem; ++k)
            if (checked(used, k) && !matches_active_taxa(mem_tree[k]))
                errmsg("Tree", intvert(k), "does not match active taxa and cannot be swapped");
        if (!used) chk_tree_composition();
        keep_setting<uint32_t> same_sequence(riduda_seed);
        for (int k = 0; k < trees_in_mem; ++k)
            if (checked(used, k) && !isbintree(mem_tree[k])) dichotomize_tree(mem_tree[k], riduda_rand(), 0, 1);
        return;
    }
    if (used) refuse_unswappable(*used);
    chk_tree_rooting(used);
    if (!used) {
        if (do_constraints && consttag) chk_tree_monophyly();
        chk_tree_composition();
    }
    randinit();
    int resolved = 0;
    for (int k = 0; k < trees_in_mem; ++k)
        if (checked(used, k) && dichotomize_tree(mem_tree[k], riduda_rand(), 0, resolved > 0)) ++resolved;
}

void chk_tree_rooting(const used_trees* used)
{
    bool warned = false;
    for (int k = trees_in_mem - 1; k >= 0; --k) {
        if (!checked(used, k)) continue;
        short* t = mem_tree[k];
        if (t[outgroup] == nt) continue;
        if (!t[outgroup]) no_outgroup_error(k);
        if (!warned) {
            warnem(std::string("Pre-existing trees will be rooted on ") + taxname[outgroup] + " (current outgroup)");
            warned = true;
        }
        reroot(t, outgroup, nt);
    }
}

// Lists and discards the trees for which bad() is true.
template <class Bad> static void discard_trees(Bad bad, const char* header, const char* warning_text)
{
    if (!trees_in_mem) return;
    char* mark = losegis();
    int* list = lo_alloc<int>(static_cast<uint32_t>(trees_in_mem));
    signed char* keep = lo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem));
    int n = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        keep[k] = 1;
        if (bad(mem_tree[k])) list[n++] = k;
    }
    if (!n) {
        loset(mark);
        return;
    }
    spewln();
    tojoin(header);
    for (int i = 0; i < n; ++i) {
        char text[32];
        snprintf(text, sizeof text, "%4i", list[i]);
        tojoin(text);
        if (i < n - 1) tojoin(", ");
        if ((i + 1) % 10 == 0 && i < n - 1) tojoin("\n");
        keep[list[i]] = 0;
    }
    tojoin("\n");
    newln();
    warnem(warning_text);
    effect_tree_choice(keep);
    loset(mark);
}

bool kept_by_tree_status(const short* tree)
{
    if (!status_checked()) return true;
    std::vector<short> t(tree, tree + nodz);
    if (t[static_cast<size_t>(outgroup)] && t[static_cast<size_t>(outgroup)] != nt) reroot(t.data(), outgroup, nt);
    if (do_constraints && consttag && !mono_isok(t.data())) return false;
    return matches_active_taxa(t.data());
}

void chk_tree_composition()
{
    discard_trees([](const short* t) { return !matches_active_taxa(t); },
        "Searches require that pre-existing trees match active taxa.\nThe following trees don't match:\n",
        "Trees not matching set of active taxa will be discarded");
}

void chk_tree_monophyly()
{
    discard_trees([](const short* t) { return !mono_isok(const_cast<short*>(t)); },
                  "Searches require that pre-existing trees fulfill constraints.\nThe following trees don't fulfill them:\n",
                  "Trees not fulfilling constraints will be discarded");
}

void pack_one_tree(short* tree)
{
    if (skip_pack_one) return;
    int top = tree[nt];
    for (int d = top - 1; d >= 0; --d) {
        if (d > nodz || gotopack[d] < 0) continue;
        int a = tree[d];
        anx[gotopack[d]] = static_cast<short>(a && a <= nodz ? gotopack[a] : 0);
    }
    memcpy(tree, anx, static_cast<size_t>(hinod) * sizeof(short));
}

// Unpacks a packed tree in place through anx (which the caller has cleared),
// calling each(d, s) for every node d unpacked from packed node s. The root's
// entry holds one past the highest node unpacked: with inactive taxa the tree
// has fewer internal nodes than the data's node slots.
template <class Each> static void unpack_through_anx(short* tree, Each each)
{
    int top = parent_of(tree, ntax);
    if (top > hinod) top = hinod;
    int highest = nt;
    for (int s = top - 1; s >= 0; --s) {
        if (!tree[s]) continue;
        int d = backfrompack[s];
        anx[d] = backfrompack[parent_of(tree, s)];
        if (d > highest) highest = d;
        each(d, s);
    }
    anx[nt] = static_cast<short>(highest + 1);
    memcpy(tree, anx, static_cast<size_t>(nodz) * sizeof(short));
}

void unpack_one_tree(short* tree, short* values)
{
    if (skip_pack_one) return;
    for (int i = 0; i < nodz; ++i) nodsuprt[i] = anx[i] = 0;
    unpack_through_anx(tree, [&](int d, int s) {
        if (values) nodsuprt[d] = values[s];
    });
    if (values) memcpy(values, nodsuprt, static_cast<size_t>(nodz) * sizeof(short));
}

void unpack_one_tree_for_swap_bremer(short* tree, const double* from, double* to)
{
    for (int i = 0; i < nodz; ++i) anx[i] = 0;
    unpack_through_anx(tree, [&](int d, int s) { to[d] = from[s]; });
}

void unpack_trees()
{
    if (!trees_are_packed) return;
    // the collapse marks go in a temporary: the search memory may be gone
    char* mark = losegis();
    short* collapsed = lo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int k = trees_in_mem - 1; k >= 0; --k) {
        short* tree = mem_tree[k];
        for (int t = 0; t < nt; ++t) anx[t] = 0;
        for (int i = 0; i < nodz; ++i) collapsed[i] = 0;
        unpack_through_anx(tree, [&](int d, int s) {
            if (autocollapse_searches) collapsed[d] = static_cast<short>(is_collapsed(tree, s) ? 1 : 0);
        });
        if (autocollapse_searches) {
            collapsed[nt] = 0;
            delnodz(tree, collapsed);
        }
        reset_nodz(tree, nullptr);
    }
    loset(mark);
    if (automate_taxonomic_rooting && !ss_recurse_level) rearrange_trees_to_fit_taxonomy(nullptr);
    trees_are_packed = 0;
}

void reaffirm_packed_trees() { trees_are_packed = 1; }
