// Facts about characters and taxa that no single tree decides: "minmax"
// (least and most steps each character can take), "info" (informative
// characters) and "incltax" (the taxa each tree holds). The counts come from
// the character settings of the data; the tables from the shell's printers.
#include "optim/charinfo.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstdio>

namespace {

// Character counts made again for the active taxa only, then marked out of
// date so that the next update counts every taxon again.
int count_active_taxa_only()
{
    int active = 0;
    for (int t = 0; t < nt; ++t) active += taxact[t] != 0;
    // The flags and tags are cleared so that set_charcodes really counts again instead of keeping
    // what it has for all taxa.
    for (int c = 0; c < nc; ++c) charcodes[c].recompute = 1;
    wipetag(&schtag);
    wipetag(&opttag);
    ccodetag = 0;
    {
        keep_setting<int> only_active(check_only_active_taxa, 1);
        set_charcodes();
    }
    // The counts now in the records cover active taxa only. They stay readable for the tables, but
    // the next set_charcodes must not take them as current.
    ccodetag = 0;
    for (int c = 0; c < nc; ++c) charcodes[c].recompute = 1;
    return active;
}

bool is_landmark_type(int c) { return charcodes[c].type == LANDMARK_TYPE; }

bool all_chars_discrete()
{
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].cont || is_landmark_type(c)) return false;
    return true;
}

// Landmark maxima are their lengths on the bush of the active taxa, left in
// their records by a pass with implied weighting off; the minima are taken on
// the same scale when the tables are filled (landmark_length_minimum). The
// memory goes afterwards: it was built for other settings.
void landmark_minima_and_maxima()
{
    {
        // The tag is wiped so that optmem builds its memory anew under this setting. The inner
        // block puts the setting back before the next one is made, which turns weighting off for
        // the pass.
        keep_setting<unsigned char> weighting(dozolf, 1);
        wipetag(&opttag);
        optmem();
    }
    keep_setting<unsigned char> unweighted(dozolf, 0);
    // Overwrites the tree held in bufprvtree. The pass over it leaves each landmark character's
    // length in contlen, which real_tables prints as the maximum.
    active_bush(bufprvtree);
    packdownpass(bufprvtree);
}

// Tables for data with discrete characters only. An active count of 0 stands for all taxa and
// selects the titles without a number; both asks for one table of pairs and overrides mins and
// maxs.
void discrete_tables(int active, bool both, bool mins, bool maxs)
{
    int* values = lo_alloc<int>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    long long low = 0, high = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        // Totals are weighted while the table cells are not: a character of weight 3 with a
        // minimum of 2 shows 2 and adds 6. Inactive characters add nothing and get -1 in the
        // tables.
        low += static_cast<long long>(r.weight) * r.minsteps;
        high += static_cast<long long>(r.weight) * r.maxsteps;
    }
    keep_setting<unsigned char> no_break(breakable, 0);
    if (both) {
        for (int c = 0; c < nc; ++c)
            values[c] = charcodes[c].active ? (charcodes[c].minsteps & 0xffff) | (charcodes[c].maxsteps << 16) : -1;
        if (active)
            snprintf(tabletitle, sizeof tabletitle, "Minimum/Maximum numbers of steps, for %i active taxa (total = %lli/%lli)",
                     active, low, high);
        else snprintf(tabletitle, sizeof tabletitle, "Minimum/Maximum numbers of steps (total = %lli/%lli)", low, high);
        // The values are packed with the minimum in the low 16 bits and the maximum above, so 2
        // and 7 are stored as 458754. This setting has the printer split them again.
        keep_setting<int> pairs(print_double_table, 1);
        ischartable = 1;
        printable(0, nc, values);
        return;
    }
    if (mins) {
        for (int c = 0; c < nc; ++c) values[c] = charcodes[c].active ? charcodes[c].minsteps : -1;
        if (active) snprintf(tabletitle, sizeof tabletitle, "Minimum steps for %i active taxa (total = %lli)", active, low);
        else snprintf(tabletitle, sizeof tabletitle, "Minimum possible steps (total = %lli)", low);
        ischartable = 1;
        printable(0, nc, values);
    }
    if (maxs) {
        for (int c = 0; c < nc; ++c) values[c] = charcodes[c].active ? charcodes[c].maxsteps : -1;
        if (active) snprintf(tabletitle, sizeof tabletitle, "Maximum steps for %i active taxa (total = %lli)", active, high);
        else snprintf(tabletitle, sizeof tabletitle, "Maximum possible steps (total = %lli)", high);
        ischartable = 1;
        printable(0, nc, values);
    }
}

// Used as soon as one character is continuous or a landmark; discrete characters are then printed
// as reals too. There is no table of pairs here, so minima and maxima come out one after the
// other.
void real_tables(int active, bool mins, bool maxs)
{
    double* values = lo_alloc<double>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    keep_setting<unsigned char> no_break(breakable, 0);
    bool landmarks = false;
    for (int c = 0; c < nc; ++c) landmarks = landmarks || (charcodes[c].active && is_landmark_type(c));
    // Three decimals, unless an active landmark character is present, when the user's precision
    // stands.
    keep_setting<int> precision(table_precision, landmarks ? table_precision : 3);
    if (landmarks && mins) {
        myp("\nPlease note: minima/maxima for landmark characters are approximate\n");
        newln();
    }
    for (int pass = 0; pass < 2; ++pass) {
        bool lows = pass == 0;
        if (lows ? !mins : !maxs) continue;
        double total = 0;
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (!r.active) {
                values[c] = -1.0;
                continue;
            }
            // a configuration's values are on the scale of its length, which
            // holds the character's weight already: they add up as they are
            if (is_landmark_type(c)) {
                values[c] = lows ? landmark_length_minimum(c, -1) : r.contlen;
                total += values[c];
                continue;
            }
            // Discrete characters keep their bounds in minsteps and maxsteps, continuous ones in
            // contmin and contmax. Neither holds the weight, so it is applied in the total.
            values[c] = r.cont ? (lows ? r.contmin : r.contmax) : (lows ? r.minsteps : r.maxsteps);
            total += values[c] * r.weight;
        }
        const char* word = lows ? "Minimum" : "Maximum";
        if (active && landmarks)
            snprintf(tabletitle, sizeof tabletitle, "%s steps for %i active taxa (total = %.5f)", word, active, total);
        else if (active) snprintf(tabletitle, sizeof tabletitle, "%s steps for %i active taxa (total = %.3f)", word, active, total);
        else snprintf(tabletitle, sizeof tabletitle, "%s possible steps (total = %.3f)", word, total);
        ischartable = 1;
        printable_floats(0, nc, values);
    }
}

} // namespace

void minmaxcom()
{
    // Without options both tables are printed. Options may follow one another, and a later '<' or
    // '>' replaces an earlier one.
    bool both = false, only_active = false, mins = true, maxs = true;
    for (;;) {
        int c = peep();
        if (c == '-') {
            only_active = true;
            gtnb();
            if (peep() == '*') {
                both = true;
                gtnb();
            }
            // The '-' and a '*' after it are consumed already; falling through would swallow one
            // character more.
            continue;
        }
        if (c == '*') both = true;
        else if (c == '<') {
            mins = true;
            maxs = false;
        } else if (c == '>') {
            mins = false;
            maxs = true;
        } else if (c != '+') break;
        gtnb();
    }
    int active = only_active ? count_active_taxa_only() : 0;
    if (!both && !only_active) set_charcodes();
    bool landmarks = false;
    for (int c = 0; c < nc; ++c) landmarks = landmarks || is_landmark_type(c);
    if (landmarks) {
        set_charcodes();
        // Landmark bounds are taken on the bush of the active taxa, so the titles must give their
        // number even when '-' was not used.
        active = 0;
        for (int t = 0; t < nt; ++t) active += taxact[t] != 0;
        landmark_minima_and_maxima();
    }
    if (all_chars_discrete()) {
        discrete_tables(active, both, mins, maxs);
        if (!active) set_charcodes();
        return;
    }
    real_tables(active, mins, maxs);
    if (landmarks) wipetag(&opttag);
    if (active) set_charcodes();
}

// Builds an unresolved tree of the active taxa in ancestor form, rooted at node nt. With 5 taxa,
// of which 0, 1 and 3 are active and 0 is the outgroup, taxon 0 hangs from node 5, taxa 1 and 3
// from node 6, and node 6 from 5.
void active_bush(short* tree)
{
    // Inactive taxa keep this 0, which marks them as not in the tree.
    for (int v = 0; v < nodz; ++v) tree[v] = 0;
    // The outgroup hangs from the root if it is active, otherwise the lowest active taxon takes
    // its place.
    int first = taxact[outgroup] ? outgroup : -1, count = 0;
    for (int t = 0; t < nt; ++t)
        if (taxact[t]) {
            ++count;
            if (first < 0) first = t;
        }
    // With one or two taxa a second inner node would have at most one descendant, so all of them
    // hang from the root.
    int base = count > 2 ? nt + 1 : nt;
    for (int t = 0; t < nt; ++t)
        if (taxact[t]) tree[t] = static_cast<short>(t == first ? nt : base);
    if (base != nt) tree[base] = static_cast<short>(nt);
    // The root's slot holds the number one past the last node in use, 7 in the example above.
    tree[nt] = static_cast<short>(base + 1);
}

// A character is informative when its least and most possible steps differ, since only then can
// trees differ in its length. '-' lists the others instead of these.
void infocom()
{
    set_charcodes();
    bool informative = true;
    int c = peep();
    if (c == '+' || c == '-') {
        informative = c == '+';
        gtnb();
    }
    newln();
    int* values = lo_alloc<int>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    for (int k = 0; k < nc; ++k) {
        const charcode_rec& r = charcodes[k];
        // Needs the counts brought up to date by set_charcodes above; continuous characters keep
        // their bounds in other fields.
        bool is = r.cont ? r.contmax != r.contmin : r.maxsteps != r.minsteps;
        // The characters the title speaks of get -5 and all others -4.
        values[k] = is == informative ? -5 : -4;
    }
    snprintf(tabletitle, sizeof tabletitle, informative ? "Informative characters" : "Uninformative characters");
    ischartable = 1;
    printable(0, nc, values);
    newln();
}

void incltaxcom()
{
    bool included = true;
    int c = peep();
    if (c == '[' || c == ']') {
        included = c == '[';
        gtnb();
    }
    // a list that is no list of trees is refused as such, trees or not
    c = peep();
    if (c == ';' || c == '.' || isdigit(c)) notreeerror();
    scope_flags_rec* trees = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem + 1));
    // Without a list every tree in memory is reported.
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) trees[i] = 1;
    notreeerror();
    int* values = lo_alloc<int>(static_cast<uint32_t>(nt > 0 ? nt : 1));
    int step = 1;
    // The printer's answer is the step to the next tree, which may lead back; 0 ends the report.
    // It is reset to 1 in each round, so trees that were not chosen are passed over going forward.
    for (int i = 0; i >= 0 && i < trees_in_mem; i += step) {
        step = 1;
        if (trees[i] < 1) continue;
        const short* tree = mem_tree[i];
        int present = 0;
        for (int t = 0; t < nt; ++t) {
            // A taxon's entry is its ancestor, and inner nodes are numbered from nt up, so 0 can
            // only mean that the taxon is absent.
            bool in = tree[t] != 0;
            present += in;
            values[t] = in == included ? -5 : -4;
        }
        if (included)
            snprintf(tabletitle, sizeof tabletitle, "Taxa included in tree %i (%i taxa)", i, present);
        else
            snprintf(tabletitle, sizeof tabletitle, "%saxa excluded from tree %i (%i taxa)", present == nt ? "No t" : "T", i,
                     nt - present);
        istaxtable = 1;
        step = printable(0, nt, values);
        // Reset at once, even when the user stops here, so that later tables are not taken for
        // tables of taxa.
        istaxtable = 0;
        if (!step) break;
        newln();
    }
}
