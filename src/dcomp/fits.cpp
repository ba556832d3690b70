// Character fits on the trees of both data files: the taxa unique to each
// file, every character's smallest and largest length on each file's trees,
// the tree-length checks, the pruned strict consensus of each file's trees
// and the characters that are synapomorphies of each group on every tree of
// its file. The critical cells (critical.cpp) start from here.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "consensus/compare.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cctype>
#include <cstring>
#include <string>

// Results shared by the fit code, the critical cells and the SVG matrix. fill_tree_interactions
// refills them in a fixed order: unique taxa, lengths on each tree, a consensus per file, then
// synapomorphies and critical cells. Readers must check compared before they use the lengths or
// bit tables, because an early exit leaves those empty or out of date.
dcomp_fits_rec dcomp_fits;

// Trees of the first file occupy positions 0 to firsttrees - 1 and those of the second follow, so
// any change to the order or number of trees in memory must keep firsttrees in step.
bool tree_of_first(int tree) { return tree < firsttrees; }
int tree_file_bits(int tree) { return tree_of_first(tree) ? 1 : 2; }

// Runs command text as if it came from a script, with output silenced until the function returns.
// The text must be complete commands, since just the block end is added here.
void effectit(const char* text)
{
    std::string s = text;
    s += BLOCK_END;
    keep_setting<unsigned char> quiet(tmpsilent, 1);
    fake_cmd_loop_for_dcomp(s.c_str());
}

// Marks the taxa that at least one tree in the chosen range lacks: mode 0 looks at all trees, 1 at
// the first file's, 2 at the second's, and 3 just clears the marks. The list is shared state read
// by left_out, pruned_consensus and processtree, so it must be filled for the right range before
// they run.
void fill_unshataxlis(int mode)
{
    auto& F = dcomp_fits;
    F.unshataxlis.assign(static_cast<size_t>(nt), 0);
    if (mode == 3) return;
    int from = mode == 2 ? firsttrees : 0, to = mode == 1 ? firsttrees : trees_in_mem;
    for (int i = from; i < to; ++i)
        for (int t = 0; t < nt; ++t)
            if (!mem_tree[i][t]) F.unshataxlis[static_cast<size_t>(t)] = 1;
}

// Tells whether character c changes for certain between node n and its ancestor a, that is, when
// their state sets have nothing in common. Both nodes must already hold optimised states.
// Inactive, weightless and landmark characters give false.
bool thisisapo(int c, int n, int a)
{
    const charcode_rec& r = charcodes[c];
    if (!r.active || !r.weight || r.type == LANDMARK_TYPE) return false;
    uint32_t x = cellof(n, c), y = cellof(a, c);
    // A continuous cell holds its minimum in the low 16 bits and its maximum in the high 16.
    // Ranges 5-7 and 2-4 are apart because 5 > 4, so the answer is true; 3-7 and 2-4 overlap and
    // give false.
    if (r.cont) return (x & 0xffff) > (y >> 16) || (y & 0xffff) > (x >> 16);
    return !(x & y);
}

namespace {

// The taxa left out of consensus and correspondences: those of the names
// file, and with unshared the taxa missing from some tree.
std::vector<signed char> left_out(bool unshared)
{
    const auto& F = dcomp_fits;
    std::vector<signed char> excl(static_cast<size_t>(nodz), 0);
    for (int t = 0; t < nt; ++t) {
        bool out = (unshared && F.unshataxlis[static_cast<size_t>(t)]) ||
                   (!F.user_taxelim_list.empty() && F.user_taxelim_list[static_cast<size_t>(t)]);
        excl[static_cast<size_t>(t)] = out ? 1 : 0;
    }
    return excl;
}

}  // namespace

// Expects unshataxlis to be filled for the same range of trees, since taxa missing from some of
// them would otherwise spoil the comparison of groups. The result is a tree in the usual parent
// form.
void pruned_consensus(int first, int count, std::vector<short>& result)
{
    result.assign(static_cast<size_t>(nodz) + 1, 0);
    std::vector<signed char> excl = left_out(true);
    // Collapsing is turned off just for this consensus; the user's setting returns when the
    // function ends.
    keep_setting<int> nocollapse(collapse_consensuses, 0);
    dostrict(mem_tree + first, result.data(), count, nullptr, excl.data(), 0);
    bool any = false;
    for (int t = 0; t < nt; ++t)
        if (result[static_cast<size_t>(t)] && dcomp_fits.unshataxlis[static_cast<size_t>(t)]) any = true;
    // Pruning is called for only if the result still holds a marked taxon.
    if (any) pruntaxa(result.data(), dcomp_fits.unshataxlis.data());
}

void node_equivalences(const short* cons, const short* tree, std::vector<short>& out, bool unshared)
{
    // Nodes start at -1, meaning no counterpart. Callers skip anything below nt, which covers both
    // these and terminal taxa.
    out.assign(static_cast<size_t>(nodz) + 1, -1);
    std::vector<signed char> excl = left_out(unshared);
    // a taxon the consensus lacks has no place in its groups
    for (int t = 0; t < nt; ++t)
        if (!cons[t]) excl[static_cast<size_t>(t)] = 1;
    do_node_equivalences(cons, tree, out.data(), excl.data(), 0);
}

// One tree stands for each file: tree 0 for the first and the last tree for the second. Unless
// both files have trees, agroups_defined stays false and the groups are not to be used.
void fill_correspondence_groups()
{
    auto& F = dcomp_fits;
    F.agroups_defined = false;
    if (trees_in_mem < 2 || firsttrees < 1 || firsttrees >= trees_in_mem) return;
    for (int g = 0; g < 2; ++g) F.agroup[g].assign(static_cast<size_t>(nt), 0);
    for (int t = 0; t < nt; ++t) {
        // Group 1 collects the taxa that the first file's tree lacks, and group 0 those that the
        // second file's tree lacks. The indices are crossed because a taxon missing from one file
        // belongs to the other.
        F.agroup[1][static_cast<size_t>(t)] = !mem_tree[0][t];
        F.agroup[0][static_cast<size_t>(t)] = !mem_tree[trees_in_mem - 1][t];
    }
    F.agroups_defined = true;
}

namespace {

// The active flags of the characters, saved by setacts(0).
std::vector<unsigned char> saved_actives;

// A taxon of the first file is unique to it when the last tree, one of the second file's, lacks
// it; a taxon numbered from firstax on is tested against tree 0. With no trees in memory both
// lists are all zeros.
void fill_taxuniques()
{
    auto& F = dcomp_fits;
    F.taxuniquetoa.assign(static_cast<size_t>(nt), 0);
    F.taxuniquetob.assign(static_cast<size_t>(nt), 0);
    if (!trees_in_mem) return;
    for (int t = 0; t < nt; ++t) {
        if (t < firstax) F.taxuniquetoa[static_cast<size_t>(t)] = !mem_tree[trees_in_mem - 1][t];
        else F.taxuniquetob[static_cast<size_t>(t)] = !mem_tree[0][t];
    }
}

// The tree to evaluate: a copy of tree t, pruned of the unshared taxa, or
// completed with the taxa it lacks.
std::vector<short> treetoprocess;

// Completes tree t in a spare slot and leaves the result in treetoprocess. The active flags must
// have been saved by setacts(0), and the caller must restore them and lift the constraints
// afterwards.
void do_this_completion(int t, int mode, unsigned char zolf)
{
    setacts(mode);
    int T = trees_in_mem;
    // The copy goes into slot T, so T itself must be a valid position: with 100 slots and 100
    // trees there is no room, and the run stops here.
    if (T >= maxtrees) errmsg("Not enough tree slots to complete the trees (see \"hold\")");
    memcpy(mem_tree[T], mem_tree[t], sizeof(short) * static_cast<size_t>(nodz));
    dozolf = zolf;
    trees_in_mem = T + 1;
    std::string text = "forc/&" + std::to_string(T) + ";const=;hyb*" + std::to_string(T) + ";";
    effectit(text.c_str());
    // The search may leave more trees than the one copied, and the last of them is taken.
    // Resetting trees_in_mem to T below drops all these working trees again.
    int last = trees_in_mem - 1;
    dozolf = 0;
    treetoprocess.assign(mem_tree[last], mem_tree[last] + nodz);
    trees_in_mem = T;
    // With "++" the completed tree replaces the original in memory, so the later passes over the
    // trees see the added taxa as well.
    if (keep_added_taxa) memcpy(mem_tree[t], treetoprocess.data(), sizeof(short) * static_cast<size_t>(nodz));
    // The commands ran with another set of active characters, so the optimisation memory is built
    // afresh before lengths are counted.
    wipetag(&opttag);
    optmem();
}

// Measures every active, weighted character on tree t, after pruning or completing a copy of it.
// It updates the length ranges in complens and the four totals, where the letter after "trees"
// names the file of the characters and the one before it the file of the trees.
void processtree(int t, unsigned char zolf)
{
    auto& F = dcomp_fits;
    treetoprocess.assign(mem_tree[t], mem_tree[t] + nodz);
    // Judged on the tree as it was read, before any completion. Only a tree with all taxa is used
    // for the total length of the other file's characters.
    bool complete = true;
    for (int x = 0; x < nt; ++x)
        if (!mem_tree[t][x]) complete = false;
    if (!complete_the_trees) {
        bool prune = false;
        for (int x = 0; x < nt; ++x)
            if (treetoprocess[static_cast<size_t>(x)] && F.unshataxlis[static_cast<size_t>(x)]) prune = true;
        if (prune) pruntaxa(treetoprocess.data(), F.unshataxlis.data());
    } else {
        setacts(0);
        // The missing taxa are placed by the other file's characters: mode 2 leaves just the
        // second file's active for a tree of the first, and mode 1 does the reverse. Flags are
        // saved before and restored after.
        do_this_completion(t, tree_of_first(t) ? 2 : 1, zolf);
        setacts(3);
        effectit("const-;");
    }
    const short* tree = treetoprocess.data();
    mkoptlist(nodlist, tree);
    double suma = 0, sumb = 0;
    bool first = tree_of_first(t);
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active || !r.weight) continue;
        double len = chardownpass(tree, c);
        // The pass returns the score of a landmark character, but for the others the length is
        // read from the character's record, which the pass has just updated.
        if (r.type != LANDMARK_TYPE) len = r.cont ? r.contlen : r.steps;
        (isfromfirst(c) ? suma : sumb) += len * r.weight;
        auto& l = F.complens[static_cast<size_t>(c)];
        int k = first ? 0 : 1;
        // The range is kept without weights, while the sums above are weighted. If a character
        // takes 3 steps on one tree of the first file and 5 on another, entry 0 becomes 3 and
        // entry 2 becomes 5.
        if (len < l[static_cast<size_t>(k)]) l[static_cast<size_t>(k)] = len;
        if (len > l[static_cast<size_t>(k + 2)]) l[static_cast<size_t>(k + 2)] = len;
    }
    // A total of -1 means not set yet, so the first tree able to supply it does so before the
    // comparisons below.
    if (F.atreesa < 0 || F.btreesa < 0) {
        if (first) {
            if (F.atreesa < 0) F.atreesa = suma;
            if (complete && F.atreesb < 0) F.atreesb = sumb;
        } else {
            if (F.btreesb < 0) F.btreesb = sumb;
            if (complete && F.btreesa < 0) F.btreesa = suma;
        }
    }
    if (first) {
        // Trees of one file should agree in length for that file's own characters. Lengths of 120
        // and then 118 raise the warning flag and leave 118 as the total.
        if (suma != F.atreesa) F.warn_discrepancies = 1;
        if (suma < F.atreesa) F.atreesa = suma;
        if (complete && sumb < F.atreesb) F.atreesb = sumb;
    } else {
        if (sumb != F.btreesb) F.warn_discrepancies = 1;
        if (sumb < F.btreesb) F.btreesb = sumb;
        if (complete && suma < F.btreesa) F.btreesa = suma;
    }
}

// The names file: taxa left out of consensus and comparisons.
void read_taxa_to_eliminate()
{
    auto& F = dcomp_fits;
    // The list is set to zeros even when there is no names file, so later code can index it by
    // taxon.
    F.user_taxelim_list.assign(static_cast<size_t>(nt), 0);
    if (F.names_file.empty()) return;
    FILE* fp = open_for_reading(F.names_file.c_str());
    if (!fp) errmsg("Cannot open file", F.names_file, folder_note(F.names_file.c_str()));
    std::string word;
    int count = 0;
    // Handles one finished word: an empty one is ignored, a name must equal a taxon name exactly,
    // and a repeated name is counted once. The file is closed before the error is raised, because
    // errmsg does not come back here.
    auto take = [&] {
        if (word.empty()) return;
        int found = -1;
        for (int t = 0; t < nt && found < 0; ++t)
            if (word == taxname[t]) found = t;
        if (found < 0) {
            fclose(fp);
            errmsg("Sorry, unrecognized taxon name in", F.names_file, ":", word);
        }
        if (!F.user_taxelim_list[static_cast<size_t>(found)]) ++count;
        F.user_taxelim_list[static_cast<size_t>(found)] = 1;
        word.clear();
    };
    for (int ch = getc(fp); ch != EOF; ch = getc(fp)) {
        if (isspace(ch)) take();
        else word += static_cast<char>(ch);
    }
    // The last name may end at the end of the file with no space after it, so it is taken here.
    take();
    fclose(fp);
    keep_setting<unsigned char> user(silent, ussilent);
    keep_setting<unsigned char> shown(tmpsilent, 0);
    myp("\nRead from %s %i taxa to eliminate from consensus/comparisons\n", F.names_file.c_str(), count);
}

// The synapomorphies of each group of cons on every tree of one file, and
// the lost ones' critical cells.
void synapomorphies(int from, int to, const std::vector<short>& cons, bool first_set)
{
    // Each group's row begins with the bits of all active characters set, and every tree clears
    // those that do not change at the matching node. What is left after the last tree holds on
    // every tree where the group was found.
    auto& F = dcomp_fits;
    std::vector<short> nodincons;
    for (int t = from; t < to; ++t) {
        const short* tree = mem_tree[t];
        node_equivalences(cons.data(), tree, nodincons, false);
        // Gives the inner nodes their states; thisisapo would otherwise compare the states of some
        // earlier tree.
        optimize(tree);
        int top = tree[nt];
        for (int n = nt + 1; n < top; ++n) {
            int g = nodincons[static_cast<size_t>(n)];
            if (g < nt) continue;
            uint32_t* row = first_set ? F.arow(g - nt) : F.brow(g - nt);
            for (int c = 0; c < nc; ++c)
                if (bit_of(row, c) && !thisisapo(c, n, parent_of(tree, n))) clear_bit_of(row, c);
        }
    }
    // A second pass is needed because a row is final only after all trees have been seen. Looking
    // for lost synapomorphies during the first pass would act on bits that a later tree clears.
    if (!(show_critical & 1)) return;
    const auto& pair = dcomp_tables.chartochar;
    for (int t = from; t < to; ++t) {
        const short* tree = mem_tree[t];
        node_equivalences(cons.data(), tree, nodincons, false);
        int top = tree[nt];
        for (int n = nt + 1; n < top; ++n) {
            int g = nodincons[static_cast<size_t>(n)];
            if (g < nt) continue;
            for (int c = 0; c < nc; ++c) {
                if (charcodes[c].type == LANDMARK_TYPE) continue;
                int m = pair[static_cast<size_t>(c)];
                // Visits a matched pair once per set: from its lower column for the first file and
                // from its higher one for the second.
                if (m < 0 || (first_set ? m < c : m > c)) continue;
                const uint32_t* row = first_set ? F.arow(g - nt) : F.brow(g - nt);
                // The group has this synapomorphy in its own version of the character but not in
                // the partner's, so the cells behind the loss are sought on this tree.
                if (bit_of(row, c) && !bit_of(row, m))
                    guess_dacells(c, m, tree, n, first_set ? F.acellstat : F.bcellstat);
            }
        }
    }
}

}  // namespace

// Mode 0 saves the active flags; 1 leaves only the first file's characters active, 2 only the
// second's, and 3 restores them all. The save must come first. Modes 1 to 3 start from the saved
// flags, so a character the user switched off is not switched on.
void setacts(int mode)
{
    if (mode == 0) {
        saved_actives.resize(static_cast<size_t>(nc));
        for (int c = 0; c < nc; ++c) saved_actives[static_cast<size_t>(c)] = charcodes[c].active;
        return;
    }
    for (int c = 0; c < nc; ++c) {
        unsigned char on = saved_actives[static_cast<size_t>(c)];
        if ((mode == 1 && !isfromfirst(c)) || (mode == 2 && isfromfirst(c))) on = 0;
        charcodes[c].active = on;
    }
}

// Fills dcomp_fits for the current comparison and adds to the critical counters. The two data sets
// must already be combined and the trees of both files in memory, the first file's in front.
void fill_tree_interactions()
{
    auto& F = dcomp_fits;
    F.compared = false;
    F.complens.clear();
    dcomp_tables.typeofdiff.resize(static_cast<size_t>(nc), 0);
    // Done before the early exit because the SVG matrix colours taxa by these lists even when no
    // fits are computed.
    fill_taxuniques();
    if (!trees_in_mem || trees_are_fake || firsttrees < 1 || firsttrees >= trees_in_mem || !show_critical) return;
    // The user's setting is kept for the completion searches only; all other work here runs with
    // dozolf at 0.
    unsigned char zolf = dozolf;
    keep_setting<unsigned char> iw(dozolf, 0);
    wipetag(&opttag);
    optmem();
    // One bit per character, rounded up to whole words: 70 characters need (70 + 31) / 32 = 3
    // words.
    F.apocells = (nc + 31) / 32;
    F.critical_cells = (nc + 31) / 32;
    uint64_t k = (show_critical & 8) ? 4 : 2;
    uint64_t need = 48ull * nt + 32ull * nc + 8ull * trees_in_mem + 6ull * nodz +
                    4ull * (F.critical_cells * k * nt + 2ull * nt * F.apocells);
    if (vailram() < need) {
        keep_setting<unsigned char> all(silent, 0);
        keep_setting<unsigned char> shown(tmpsilent, 0);
        myp("Not enough RAM available to compare character fits on trees\n");
        // Turning the option off here also keeps later steps that test show_critical from relying
        // on tables that were not filled.
        show_critical = 0;
        return;
    }
    wipetag(&opttag);
    if (user_wants_brems && maxtrees <= trees_in_mem + firsttrees + 2)
        effectit(("hold " + std::to_string(trees_in_mem + firsttrees + 2) + ";").c_str());
    if (complete_the_trees && maxtrees <= trees_in_mem + 2)
        effectit(("hold " + std::to_string(trees_in_mem + 10) + ";").c_str());
    read_taxa_to_eliminate();
    size_t rows = static_cast<size_t>(nt) * static_cast<size_t>(F.apocells);
    // All bits start set because synapomorphies only clears them. Inactive characters are cleared
    // at once below, so they cannot appear as shared changes.
    F.aapobitlis.assign(rows, ~0u);
    F.bapobitlis.assign(rows, ~0u);
    for (int g = 0; g < nt; ++g)
        for (int c = 0; c < nc; ++c)
            if (!charcodes[c].active) {
                clear_bit_of(F.arow(g), c);
                clear_bit_of(F.brow(g), c);
            }
    F.acellstat.assign(static_cast<size_t>(nt) * static_cast<size_t>(F.critical_cells), 0);
    F.bcellstat.assign(F.acellstat.size(), 0);
    // Inactive characters keep four zeros, so neither file is ever favoured for them. Active ones
    // start with a minimum of 1e11 and a maximum of 0, which the first measured tree replaces.
    F.complens.assign(static_cast<size_t>(nc), {0, 0, 0, 0});
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) F.complens[static_cast<size_t>(c)] = {1e11, 1e11, 0, 0};
    optmem();
    // Lengths must be counted over the same taxa on all trees to be comparable, so the marks cover
    // both files before the first call of processtree.
    fill_unshataxlis(0);
    // A copy is kept because unshataxlis is refilled for each file's consensus below.
    if (user_wants_brems) F.isuniquetax = F.unshataxlis;
    F.atreesa = F.atreesb = F.btreesa = F.btreesb = -1;
    F.warn_discrepancies = 0;
    for (int t = 0; t < trees_in_mem; ++t) {
        processtree(t, zolf);
        mkoptlist(nodlist, mem_tree[t]);
    }
    {
        keep_setting<unsigned char> user(silent, ussilent);
        keep_setting<unsigned char> shown(tmpsilent, 0);
        // One file's characters are shorter on the other file's trees than on its own, as with 118
        // against 120. The tests for a value above 0 leave out totals still at -1, which no
        // complete tree supplied.
        if ((F.btreesa > 0 && F.btreesa < F.atreesa) || (F.atreesb > 0 && F.atreesb < F.btreesb))
            warnem("Under given weights, the trees provided for one of the matrices are\nlonger than the trees for "
                   "the other.  This may be because of some\nerrors in tree searches, or because you searched trees "
                   "with a\ncriterion different from equal weights parsimony (e.g. implied weights).\nSynapomorphies "
                   "and comparisons of individual character scores are\nstill valid, if you didn't use auto-weighted "
                   "optimization.\n ");
        else if (F.warn_discrepancies)
            warnem("Under given weights, the trees provided for the matrices have\ndifferent lengths for its own "
                   "matrix.  This may be because of some\nerrors in tree searches, or because you searched trees with "
                   "a\ncriterion different from equal weights parsimony (e.g. implied\nweights). Synapomorphies and "
                   "comparisons of individual character\nscores are still valid, if you didn't use auto-weighted "
                   "optimization.\n ");
    }
    // Each consensus prunes only the taxa its own trees disagree on, so the marks are refilled for
    // one file at a time.
    fill_unshataxlis(1);
    pruned_consensus(0, firsttrees, F.consfora);
    fill_unshataxlis(2);
    // The marks now describe the second file's trees, so this list holds the taxa that at least
    // one of them lacks. It must be built before the marks are filled again.
    F.addtaxlis.clear();
    for (int t = 0; t < nt; ++t)
        if (F.unshataxlis[static_cast<size_t>(t)]) F.addtaxlis.push_back(t);
    pruned_consensus(firsttrees, trees_in_mem - firsttrees, F.consforb);
    // The marks go back to covering all trees, ahead of the synapomorphies and critical cells.
    fill_unshataxlis(0);
    optmem();
    synapomorphies(0, firsttrees, F.consfora, true);
    synapomorphies(firsttrees, trees_in_mem, F.consforb, false);
    if (show_critical & 2) fill_critical_length();
    const auto& pair = dcomp_tables.chartochar;
    for (int c = 0; c < nc; ++c) {
        int m = pair[static_cast<size_t>(c)];
        if (m < 0) continue;
        if (isfromfirst(c)) {
            // Counted from the first file's side only, so a matched pair adds one and not two.
            if (dcomp_tables.typeofdiff[static_cast<size_t>(c)] & 0x20) ++comp_critical_settings;
            for (int t = 0; t < nt; ++t)
                if (bit_of(F.acellstat.data() + static_cast<size_t>(t) * static_cast<size_t>(F.critical_cells), c))
                    ++comp_critical_cells;
        } else {
            for (int t = 0; t < nt; ++t) {
                size_t at = static_cast<size_t>(t) * static_cast<size_t>(F.critical_cells);
                // Both tables are read at the first file's column m. A cell already counted from
                // the first table is skipped, so one critical for both files adds 1 to the
                // counter.
                if (bit_of(F.bcellstat.data() + at, m) && !bit_of(F.acellstat.data() + at, m)) ++comp_critical_cells;
            }
        }
    }
    // Set last, so the flag is true only when lengths, consensus trees and cell tables are all
    // filled.
    F.compared = true;
}
