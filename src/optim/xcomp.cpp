// "xcomp": a reference tree ("=N") whose per-character steps and fits are
// kept, and the comparison of chosen trees with it: the total difference and
// the characters that fit better and worse, optionally put into (or taken
// out of) two character groups.
#include "optim/xcomp.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

void placeinxgrp(int c, int on, unsigned mask)
{
    if (on > 0) chargroup[c] |= mask;
    else chargroup[c] &= mask;
}

namespace {

bool real_lengths() { return num_continuous_chars || actlandnc; }

// The length a character is compared by: its real length for continuous and
// landmark characters, else its steps.
double length_of(const charcode_rec& r) { return r.cont || r.type == 16 ? r.contlen : r.steps; }

} // namespace

// Steps and fit of every character, active or not, on the tree: a steps pass
// and a pass under implied weighting in its mode 2 (any taxa), both without
// extended implied weighting, with every character active and the
// optimization memory built for that.
void xcomp_reference(const short* tree)
{
    std::vector<uint8_t> active(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) active[static_cast<size_t>(c)] = charcodes[c].active;
    struct restore {
        std::vector<uint8_t>& flags;
        ~restore()
        {
            for (int c = 0; c < nc; ++c) charcodes[c].active = flags[static_cast<size_t>(c)];
            wipetag_if_held(&opttag);
        }
    } back{active};
    for (int c = 0; c < nc; ++c) charcodes[c].active = 1;
    wipetag(&opttag);
    optmem();
    {
        keep_setting<unsigned char> weighting(dozolf, 0);
        keep_setting<int> extended(xdozolf_stat, 0);
        packdownpass(tree);
        for (int c = 0; c < nc; ++c) ref_steps[c] = length_of(charcodes[c]);
    }
    {
        keep_setting<unsigned char> weighting(dozolf, 2);
        keep_setting<int> extended(xdozolf_stat, 0);
        packdownpass(tree);
        for (int c = 0; c < nc; ++c) ref_fit[c] = charcodes[c].fit;
    }
}

namespace {

void read_group_numbers(int& on, int& worse, int& better)
{
    on = 0;
    int c = peep();
    if (c != '>' && c != '<') return;
    gtnb();
    on = c == '>' ? 1 : -1;
    worse = gtnu();
    better = gtnu();
    if (worse < 0 || worse > 31 || better < 0 || better > 31) errmsg("Only character groups 0-31 can be defined");
    refuse_words_left();
    chargroupdef |= 1u << worse | 1u << better;
    snprintf(chargroupname[worse], static_cast<size_t>(Namesize), "%s", "Worse_fit_on_ref");
    snprintf(chargroupname[better], static_cast<size_t>(Namesize), "%s", "Better_fit_on_ref");
}

struct comparison {
    bool fits;
    int on, worse, better;
};

// One table: characters whose value on the tree is below (better) or above
// the reference, by how much; with groups, each is placed in (or taken out of) g.
void one_table(const comparison& k, int tree, bool better, const double* value, int g)
{
    bool reals = k.fits || real_lengths();
    std::vector<int> ints(static_cast<size_t>(nc) + 1, -1);
    std::vector<double> doubles(static_cast<size_t>(nc) + 1, -1.0);
    int found = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active || !r.informative) continue;
        double ref = k.fits ? ref_fit[c] : ref_steps[c];
        double diff = better ? ref - value[c] : value[c] - ref;
        if (diff <= 0) continue;
        ++found;
        if (reals) doubles[static_cast<size_t>(c)] = diff;
        else ints[static_cast<size_t>(c)] = static_cast<int>(std::lround(diff));
        if (k.on) placeinxgrp(c, k.on, k.on > 0 ? 1u << g : ~(1u << g));
    }
    if (!found) {
        myp("No character has %s fit on tree %i\n", better ? "better" : "worse", tree);
    } else {
        snprintf(tabletitle, sizeof tabletitle, "Characters with %s fit on tree %i, fit difference", better ? "better" : "worse",
                 tree);
        ischartable = 1;
        if (!reals) {
            printable(0, nc, ints.data());
        } else if (!k.fits) {
            keep_setting<unsigned char> no_break(breakable, 0);
            keep_setting<int> precision(table_precision);
            if (!actlandnc) table_precision = 3;
            printable_floats(0, nc, doubles.data());
        } else {
            printable_floats(0, nc, doubles.data());
        }
    }
    newln();
}

void compare_tree(const comparison& k, int tree, double R)
{
    double S;
    {
        keep_setting<unsigned char> weighting(dozolf, actlandnc ? dozolf : static_cast<unsigned char>(k.fits ? 1 : 0));
        keep_setting<int> extended(xdozolf_stat, 0);
        S = packdownpass(gettre(tree));
    }
    std::vector<double> value(static_cast<size_t>(nc) + 1);
    for (int c = 0; c < nc; ++c) value[static_cast<size_t>(c)] = k.fits ? charcodes[c].fit : length_of(charcodes[c]);
    const char* how = S > R ? "worse" : S < R ? "better" : "same";
    const char* what = k.fits ? "fit" : "length";
    newln();
    if (!k.fits && !real_lengths())
        myp("Tree %i, %s %s (diff.=%i)\n", tree, how, what, static_cast<int>(std::lround(S - R)));
    else if (!k.fits && !actlandnc)
        myp("Tree %i, %s %s (diff.=%.3f)\n", tree, how, what, S - R);
    else
        myp("Tree %i, %s %s (diff.=%.5f)\n", tree, how, what, S - R);
    newln();
    newln();
    one_table(k, tree, true, value.data(), k.worse);
    one_table(k, tree, false, value.data(), k.better);
}

} // namespace

void xcompcom()
{
    notreeerror();
    optmem();
    if (gotc('=')) {
        int n = gtnu();
        isatree(n);
        refuse_words_left();
        xcomp_reference(gettre(n));
        xcomp_defined_ref = 1;
        spewem("Tree", intvert(n), "defined as reference");
        return;
    }
    comparison k{};
    k.fits = gotc('*') || autowt_on();
    if (!xcomp_defined_ref) errmsg("Cannot compare trees without having defined a reference tree");
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    read_group_numbers(k.on, k.worse, k.better);
    refuse_words_left();
    double R = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) R += (k.fits ? ref_fit[c] : ref_steps[c]) * charcodes[c].weight;
    for (int t = 0; t < trees_in_mem; ++t) {
        if (flags[t] <= 0) continue;
        dildit(t, trees_in_mem, "Comparing");
        compare_tree(k, t, R);
    }
    erdil();
    newln();
}
