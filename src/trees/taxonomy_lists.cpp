// Monophyly lists of the taxonomy's categories on the trees in memory
// ("taxonomy &" tree by tree, "taxonomy |" one line per category), with the
// misplaced taxa optionally kept in two taxon groups.
#include "data/data.h"
#include "data/scopes.h"
#include "shell/loop.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
// What one category shows over the selected trees.
struct category_stats {
    // Spread over the examined trees. The minima and maxima cover only trees where the category
    // was matched with misplaced taxa; monophyletic and unmatched trees are recorded by the flags
    // and lacking alone.
    int examined = 0, lacking = 0;
    bool some_mono = false, all_mono = true, some_exceptions = false;
    // minadd and minsub have no starting value here; show_specific_groups sets them to nt, which
    // no count can exceed. In the same way minratio starts above any possible ratio, as ratios do
    // not pass 1.
    int minadd, maxadd = 0, minsub, maxsub = 0;
    double minratio = 100.0, maxratio = 0;
};
}  // namespace

// The misplaced taxa of category cat on tree, whose node matched to it is
// node: members outside node are subtracted (bit maskO), non-members inside
// it are added (bit maskI); "&" names them.
static void show_fugatos(const short* tree, int cat, int node, uint32_t maskI, uint32_t maskO, int opt,
                         uint32_t* tmptaxgrp)
{
    char* mark = losegis();
    unsigned char* where = lo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    // Must come before the climb below, because it writes 0 or 1 to each entry and would wipe out
    // bit 2. Afterwards 1 means a member outside node, 2 a non-member inside it, 3 a member in its
    // place and 0 neither.
    category_taxa_in(taxonomy_tree, cat, tree, where);
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        for (int v = tree[t];; v = tree[v]) {
            if (v == node) {
                where[t] |= 2;
                break;
            }
            // The root's entry is a node count and not a parent, so the climb has to end there.
            if (v == nt || !v) break;
        }
    }
    for (int kind = 1; kind <= 2; ++kind) {
        bool any = false;
        for (int t = 0; t < nt; ++t) {
            // The exact comparison leaves out the value 3, a member that is inside node.
            if (where[t] != kind) continue;
            // The bits are added to what earlier trees set, so a taxon misplaced in any of the
            // trees is kept, and it may carry both masks if it was added in one tree and
            // subtracted in another.
            if (tmptaxgrp) tmptaxgrp[t] |= kind == 1 ? maskO : maskI;
            if (opt != '&') continue;
            joinem(any ? ", " : kind == 1 ? "      subtracted: " : "      added: ");
            taxo_print("\n         %s", taxname_out(t));
            any = true;
        }
        if (any) joinem("\n");
    }
    loset(mark);
}

// Asks whether to store the misplaced taxa of one category; true for "y".
static bool ask_to_store(int cat, int members, const category_stats& s, int trees, int newmembers)
{
    char text[1024];
    if (s.lacking == 0)
        snprintf(text, sizeof text,
                 "\r\n-----------------------------\n\r%s, %i taxa:\n\n\r     +%i-%i to make monophyletic in all trees.\n\n\r"
                 "        %i of those not yet stored in groups\n\n\rStore cut in groups?",
                 taxonomy_names[cat], members, s.maxadd, s.maxsub, newmembers);
    else
        snprintf(text, sizeof text,
                 "\r\n-----------------------------\n\r%s, %i taxa:\n\n\r     +%i-%i to make monophyletic in %i of the trees.\n\n\r"
                 "        %i of those not yet stored in groups\n\n\rStore cut in groups?",
                 taxonomy_names[cat], members, s.maxadd, s.maxsub, trees - s.lacking, newmembers);
    screen_write_wrapped(text, strlen(text));
    prepare_query(1);
    int key;
    // with no key to read (a batch run) the question is cancelled, never
    // answered yes
    do key = tolower(answer_key_or(27));
    while (key != 'y' && key != 'n' && key != 27 && key >= 0);
    prepare_query(0);
    screen_write("\n\n\r", 3);
    // Escape, or no key at all, gives up the whole list and not just this category; "n" skips the
    // one category.
    if (key == 27 || key < 0) errmsg("Calculations were interrupted...");
    return key == 'y';
}

void show_specific_groups(int opt)
{
    bool ask = false;
    if (peep() == '?') {
        gtnb();
        ask = true;
    }
    char* mark = losegis();
    signed char* trees = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int k = 0; k < trees_in_mem; ++k) trees[k] = 1;
    int top = taxonomy_tree[nt];
    unsigned char* sel = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    if (taxo_selection_follows()) get_full_taxo_list(sel);
    else
        for (int j = 0; j < top; ++j) sel[j] = j > nt;
    int first = -1, ntrees = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (trees[k] <= 0) continue;
        ++ntrees;
        if (first < 0) {
            first = k;
            continue;
        }
        // The double negation compares presence only, not position. Equal taxon sets are required
        // because the member count is taken from the first tree and then used for all of them.
        for (int t = 0; t < nt; ++t)
            if (!mem_tree[first][t] != !mem_tree[k][t])
                myerr("All the trees to use for the list must have the same taxon sets\nTrees %i and %i differ in "
                      "including/excluding taxon %i",
                      first, k, t);
    }
    int gI = -1, gO = -1;
    uint32_t* tmptaxgrp = nullptr;
    if (peep() == '>') {
        gtnb();
        gI = gtnu();
        gO = gtnu();
        // Each group is one bit of a 32-bit word, hence the range 0-31. Groups 2 and 5, for
        // example, give the masks 4 and 32.
        if (gI < 0 || gI > 31 || gO < 0 || gO > 31) errmsg("Must specify TWO numbers of taxon groups, 0-31");
    }
    refuse_words_left();
    if (gI >= 0) {
        snprintf(taxgroupname[gI], static_cast<size_t>(Namesize), "intruders");
        snprintf(taxgroupname[gO], static_cast<size_t>(Namesize), "outsiders");
        taxgroupdef |= (1u << gI) | (1u << gO);
        tmptaxgrp = lo_alloc<uint32_t>(static_cast<uint32_t>(nt + 1));
    }
    uint32_t maskI = gI >= 0 ? 1u << gI : 0, maskO = gO >= 0 ? 1u << gO : 0;
    int n = make_taxo_list();
    short* list = lo_alloc<short>(static_cast<uint32_t>(n + 1));
    memcpy(list, list_of_taxonomic_categs, sizeof(short) * static_cast<size_t>(n));
    unsigned char* present = lo_alloc<unsigned char>(static_cast<uint32_t>(nt + 1));
    // Index 0 is the root, which holds every taxon and so has nothing to test.
    for (int i = 1; i < n; ++i) {
        int cat = list[i];
        if (cat < nt || sel[cat] != 1) continue;
        if (opt == '|') {
            int depth = 0;
            // Counts the selected ancestors, the root included, so unselected levels do not widen
            // the indentation: two selected ancestors give 6 spaces. The climb ends after the root
            // has been looked at.
            for (int v = taxonomy_tree[cat]; v; v = v == nt ? 0 : taxonomy_tree[v]) depth += sel[v] == 1;
            spewspx(3 * depth);
        }
        taxo_print("%s", taxonomy_names[cat]);
        if (tmptaxgrp)
            for (int t = 0; t < nt; ++t) tmptaxgrp[t] = 0;
        category_stats s;
        s.minadd = s.minsub = nt;
        int members = 0;
        bool found_somewhere = false;
        for (int k = 0; k < trees_in_mem; ++k) {
            if (trees[k] <= 0) continue;
            const short* tree = mem_tree[k];
            // The tree changes from one call to the next, so the tallies must be redone each time
            // and first is always 1.
            int node = find_similar_group(taxonomy_tree, cat, tree, 1);
            if (!s.examined) {
                members = category_taxa_in(taxonomy_tree, cat, tree, present);
                taxo_print(" (%i taxa):", members);
                if (opt == '&') joinem("\n");
            }
            ++s.examined;
            if (opt == '&') taxo_print("   Tree %i: ", k);
            if (!node) {
                ++s.lacking;
                s.all_mono = false;
                if (opt == '&') joinem("not found\n");
                continue;
            }
            found_somewhere = true;
            if (!taxadded && !taxsubtr) {
                s.some_mono = true;
                if (opt == '&') joinem("monophyletic\n");
                continue;
            }
            s.all_mono = false;
            s.some_exceptions = true;
            int add = taxadded, sub = taxsubtr, total = taxtotal;
            if (opt == '&') taxo_print("%i taxa added, %i subtracted\n", add, sub);
            show_fugatos(tree, cat, node, maskI, maskO, opt, tmptaxgrp);
            // The share of the category left after taking off the misplaced taxa: with 10 members,
            // 2 added and 1 subtracted it is 0.7.
            double ratio = total ? (total - (add + sub)) / static_cast<double>(total) : 0;
            if (add < s.minadd) s.minadd = add;
            if (add > s.maxadd) s.maxadd = add;
            if (sub < s.minsub) s.minsub = sub;
            if (sub > s.maxsub) s.maxsub = sub;
            if (ratio < s.minratio) s.minratio = ratio;
            if (ratio > s.maxratio) s.maxratio = ratio;
        }
        if (opt == '|') {
            joinem(" ");
            // The first bracket shows the best result over the trees and the second, printed for
            // two or more trees and members, the worst. The smallest added count, the smallest
            // subtracted count and the highest ratio are kept separately and may come from
            // different trees.
            if (s.some_mono) joinem("(MONO)");
            else if (!found_somewhere) joinem(members < 2 ? "(irrelevant)" : "(none)");
            else taxo_print("(+%i-%i,%.4f)", s.minadd, s.minsub, s.maxratio);
            if (ntrees >= 2 && members >= 2) {
                joinem(" - ");
                if (s.all_mono) joinem("(MONO)");
                else if (s.lacking) joinem("(none)");
                else taxo_print("(+%i-%i,%.4f)", s.maxadd, s.maxsub, s.minratio);
            }
            joinem("\n");
        }
        if (!tmptaxgrp || !found_somewhere) continue;
        if (ask) {
            int newmembers = 0;
            // Counts group bits not yet set in taxgroup, so a taxon new to both groups counts
            // twice. With tmptaxgrp 6 and taxgroup 2, one bit is new. When nothing is new the
            // question is left out, and skipping the store loses nothing.
            for (int t = 0; t < nt; ++t) newmembers += __builtin_popcount(tmptaxgrp[t] & ~taxgroup[t]);
            if (!s.some_exceptions || !newmembers) continue;
            if (!ask_to_store(cat, members, s, ntrees, newmembers)) continue;
        }
        // Bits are only added, so memberships from earlier categories or commands remain.
        for (int t = 0; t < nt; ++t) taxgroup[t] |= tmptaxgrp[t];
    }
    newln();
    if (tmptaxgrp) {
        joinem("\n");
        myp("Added misplaced taxa to groups %i (\"intruders\") and %i (\"outsiders\")\n", gI, gO);
    }
    loset(mark);
}
