// The mapping reports of "lmark": the landmark score of trees of the tree
// buffer ("map", also "lmark" alone or with scopes), the score of each single
// landmark ("lscores"), and the spread of the results when one landmark is
// optimized many times on one tree ("multimap"). No tree is changed; a tree
// that beats a minimum of implied weighting lowers it.
#include "landmarks/landmaps.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <algorithm>
#include <vector>

namespace {

using flags = std::vector<scope_flags_rec>;

// A scope of count items of the kind (all when nothing is named).
flags scope_or_all(int count, const char* kind, char** names)
{
    // At least one element is kept even for a count of 0, so read_scope gets a valid pointer. The
    // vector can therefore be longer than count, and its size is no count of items.
    flags f(static_cast<size_t>(count > 0 ? count : 1));
    if (!read_scope(f.data(), 0, count, kind, names))
        for (int i = 0; i < count; ++i) f[static_cast<size_t>(i)] = 1;
    return f;
}

// Scopes are separated by an optional '/': it is consumed when it comes next, and anything else is
// left for the next reader.
void slash()
{
    if (peep() == '/') gtnb();
}

// The tree of the buffer made current for the passes.
const short* mapped_tree(int t)
{
    // The tree is checked again although the reader did so with check_trees, because the report
    // runs later. The order matters: nopolyinroot() without an argument works on what mkoptlist
    // has just set up. nodlist then serves this tree until the next call.
    const short* tree = mem_tree[t];
    check_taxon_composition(tree);
    mkoptlist(nodlist, tree);
    nopolyinroot();
    return tree;
}

// The selected trees are checked as mapped_tree checks them, before anything
// is mapped.
void check_trees(const flags& trees)
{
    // Uses the form of nopolyinroot that takes the tree itself, so nodlist is left alone while the
    // command is still being read. A flag of 0 or below means not selected.
    for (int t = 0; t < trees_in_mem; ++t) {
        if (trees[static_cast<size_t>(t)] <= 0) continue;
        check_taxon_composition(mem_tree[t]);
        nopolyinroot(mem_tree[t]);
    }
}

// The landmark random generator from its base seed before a character, and
// again before each landmark when worker threads are in use, so that the
// results equal those of the threaded optimization.
void seed_landmark() { landrandinit(-1); }

// A landmark's score turned into its fit under implied weighting.
double fit_of(landpoint_rec& rec, double v, int c)
{
    // Without implied weighting the score goes back unchanged and rec is not touched. Otherwise
    // the minimum is settled first, because h below is measured from it. rec must be the record in
    // landlist, not a copy, for a lowered minimum to hold for the trees mapped later.
    if (!dozolf) return v;
    if (!xdozolf_stat) land_minimum_update(rec, v);
    else if (v < rec.minimum) rec.minimum = v;
    double k, e;
    land_concavity(c, k, e);
    double h = v - rec.minimum;
    // A concave fit: 0 at the minimum, rising towards e * weight as h grows. With e = 1, weight =
    // 1 and k = 3, a score 1 above the minimum gives 1 / 4 = 0.25, and one 9 above gives 9 / 12 =
    // 0.75.
    return e * rec.weight * h / (k + h);
}

void print_table(int end, double* values)
{
    keep_setting<unsigned char> no_break(breakable, 0);
    printable_floats(0, end, values);
}

} // namespace

// Reads "trees / characters" and returns the report as a closure. The selections are captured by
// value, since the locals are gone when it runs. Unlike read_cmapping, it takes whole
// configurations and drops inactive characters.
std::function<void()> read_mapping()
{
    notreeerror();
    flags trees = scope_or_all(trees_in_mem, "tree", nullptr);
    slash();
    // All characters are selected from the start, so a command that ends here maps every active
    // configuration.
    flags chars(static_cast<size_t>(nc), 1);
    if (peep() != ';') {
        read_scope(chars.data(), 0, nc, "character", charnames);
        bool any = false;
        for (int c = 0; c < nc; ++c) any = any || chars[static_cast<size_t>(c)] > 0;
        if (!any) errmsg("No landmark character specified");
    }
    bool skipped = false;
    int first_skipped = -1;
    std::vector<int> mapped;
    int N = 0;
    for (int c = 0; c < nc; ++c) {
        // Inactive characters are dropped silently; active ones that are not configurations are
        // dropped too, but lead to the warning, which names the first of them.
        if (chars[static_cast<size_t>(c)] <= 0 || !charcodes[c].active) continue;
        if (!is_configuration(c)) {
            if (!skipped) first_skipped = c;
            skipped = true;
            continue;
        }
        mapped.push_back(c);
        // N counts the landmarks of all mapped configurations together: two of 10 and 15 points
        // give 25, and with three selected trees the progress total becomes 75.
        N += gnumrecs[goestoland[c]];
    }
    // With no configuration to map no tree is optimized, so the trees need not pass the checks.
    if (!mapped.empty()) check_trees(trees);
    return [=] {
        optmem();
        tplotmem();
        // Static, so the warning comes once in a run of the program and not with each mapping
        // command.
        static bool warned_skipped = false;
        if (skipped && !warned_skipped) {
            char text[160];
            snprintf(text, sizeof text, "Some characters (e.g. %i) are not landmark configs; they'll be skipped", first_skipped);
            warnem(text);
            warned_skipped = true;
        }
        // the trees of the scope (those that were in memory when it was read)
        int count = std::min(trees_in_mem, static_cast<int>(trees.size()));
        // Trees outside the scope keep -1 in the table, which is indexed by tree number and so has
        // a place for them too.
        std::vector<double> table(static_cast<size_t>(count), -1.0);
        int done = 0, total = 0;
        for (int t = 0; t < count; ++t)
            if (trees[static_cast<size_t>(t)] > 0) total += N;
        for (int t = 0; t < count && !mapped.empty(); ++t) {
            if (trees[static_cast<size_t>(t)] <= 0) continue;
            const short* tree = mapped_tree(t);
            double tree_total = 0;
            for (int c : mapped) {
                int j = goestoland[c];
                seed_landmark();
                double config_total = 0;
                for (int p = 0; p < gnumrecs[j]; ++p) {
                    // Counted before the test for coordinates, so that landmarks without any still
                    // move the progress on to its total.
                    dildit(done++, total, "Mapping");
                    landpoint_rec& rec = landlist[landstartpoint[j] + p];
                    if (!rec.coords) continue;
                    // The first landmark needs no new seed, having just had the one of its
                    // configuration. Without threads the generator runs on from landmark to
                    // landmark.
                    if (threads_to_use && p) seed_landmark();
                    double v = fit_of(rec, landoptimize(tree, rec), c);
                    tree_total += v;
                    config_total += v;
                }
                // Either a line per configuration or one table at the end. The table entry is
                // overwritten with the running sum after each configuration: scores of 2.5 and 1.5
                // leave first 2.5, then 4.0.
                if (show_htus) {
                    erdil();
                    myp("TOTAL (tree %i, char. %i, %i points): %f", t, c, N, config_total);
                    newln();
                } else table[static_cast<size_t>(t)] = tree_total;
                // Must come before the next tree is optimized, which puts new internal positions
                // into the same records.
                display_htu_landmarks(tree, landstartpoint[j], gnumrecs[j]);
            }
        }
        erdil();
        if (show_htus) return;
        snprintf(tabletitle, sizeof tabletitle, "Score for %i landmark points%s", N, dozolf ? " (weighted)" : "");
        print_table(count, table.data());
    };
}

namespace {

// Under extended implied weighting, a user weighting set is optimized whole:
// every configuration of a set, and every landmark of those, must be chosen.
void test_validity_of_land_selection_for_xzolf(const flags& chars, const flags& points)
{
    // Only user weighting sets under extended implied weighting tie configurations together; in
    // other cases any selection will do.
    if (!dozolf || !xdozolf_stat || !xdozolf_isinset_user) return;
    for (int c = 0; c < nc; ++c) {
        int set = xdozolf_isinset_user[c];
        if (set < 0 || !charcodes[c].active || !is_configuration(c)) continue;
        // Two active configurations of one set must be both selected or both left out. With 3 and
        // 5 in set 0, choosing only 3 is refused, while choosing neither passes.
        for (int d = 0; d < nc; ++d)
            if (d != c && xdozolf_isinset_user[d] == set && charcodes[d].active && is_configuration(d) &&
                (chars[static_cast<size_t>(c)] > 0) != (chars[static_cast<size_t>(d)] > 0))
                errmsg("To optimize landmarks with sets under weighting sets,\nmust include all configs. in each set");
        // This test must precede the loop over points: the flags are only as long as the largest
        // selected configuration, and an unselected one may have more landmarks.
        if (chars[static_cast<size_t>(c)] <= 0) continue;
        for (int p = 0; p < gnumrecs[goestoland[c]]; ++p)
            if (points[static_cast<size_t>(p)] <= 0)
                errmsg("To optimize landmarks with sets under weighting sets,\nyou must include all the landmarks of each set");
    }
}

// Each tree goes through up to three steps: the landmarks are optimized and summed per
// configuration, then under extended weighting the configurations that are not land_plain get
// their fits and final landmark values, and last the tables are printed. The sums live in
// charcodes and the landmark records, so a tree must be printed before the next one starts.
void cmapping(const flags& trees, const flags& chars, const flags& points, int selected_configs)
{
    optmem();
    tplotmem();
    bool xsets = dozolf && xdozolf_stat;
    int total = 0, done = 0;
    int count = std::min(trees_in_mem, static_cast<int>(trees.size()));
    for (int t = 0; t < count; ++t)
        if (trees[static_cast<size_t>(t)] > 0)
            for (int c = 0; c < nc; ++c)
                if (chars[static_cast<size_t>(c)] > 0 && is_configuration(c)) total += gnumrecs[goestoland[c]];
    std::vector<std::vector<double>> shown(static_cast<size_t>(nc));
    for (int t = 0; t < count && selected_configs; ++t) {
        if (trees[static_cast<size_t>(t)] <= 0) continue;
        const short* tree = mapped_tree(t);
        // Refilled for each tree, so no value of the tree before remains; -1 stands where a
        // landmark was not chosen.
        for (int c = 0; c < nc; ++c)
            if (is_configuration(c)) shown[static_cast<size_t>(c)].assign(static_cast<size_t>(gnumrecs[goestoland[c]]), -1.0);
        if (xsets) set_all_wtsets_to_zero();
        for (int c = 0; c < nc; ++c) {
            if (chars[static_cast<size_t>(c)] <= 0 || !is_configuration(c)) continue;
            int j = goestoland[c];
            charcode_rec& r = charcodes[c];
            seed_landmark();
            // Both are sums over the landmarks below and would otherwise carry on from the
            // previous tree or an earlier optimization.
            r.fit = 0;
            r.contlen = 0;
            land_weighting mode = xsets ? land_kind(c) : land_plain;
            auto& values = shown[static_cast<size_t>(c)];
            for (int p = 0; p < gnumrecs[j]; ++p) {
                if (points[static_cast<size_t>(p)] <= 0) continue;
                dildit(done++, total, "Mapping");
                if (threads_to_use) seed_landmark();
                landpoint_rec& rec = landlist[landstartpoint[j] + p];
                if (!rec.coords) continue;
                double G = landoptimize(tree, rec);
                // Kept apart because G may be multiplied by the user weight, while contlen adds up
                // unweighted lengths. With G = 2 and a weight of 3, land_constant works with 6 and
                // contlen still grows by 2.
                double length = G;
                // Three cases meet here. Without implied weighting the raw score is shown and
                // summed. A configuration that is not land_plain stores its wholescore, and its
                // fit waits until all its landmarks are done. A land_plain one under implied
                // weighting takes the fit of each landmark from fit_of.
                if (mode != land_plain || !dozolf) {
                    if (mode == land_constant) G *= rec.userwt;
                    rec.wholescore = mode != land_plain ? G - rec.minimum : G;
                    values[static_cast<size_t>(p)] = G;
                    if (!dozolf) r.fit += G;
                } else {
                    double v = fit_of(rec, G, c);
                    values[static_cast<size_t>(p)] = v;
                    r.fit += v;
                }
                r.contlen += length;
            }
        }
        if (xsets) {
            for (int c = 0; c < nc; ++c) {
                if (chars[static_cast<size_t>(c)] <= 0 || !is_configuration(c) || land_kind(c) == land_plain) continue;
                charcode_rec& r = charcodes[c];
                // Possible only now, when contlen holds the whole configuration.
                r.fit = charfit_value(&r);
                if (land_kind(c) == land_constant) {
                    int j = goestoland[c];
                    for (int p = 0; p < gnumrecs[j]; ++p) landlist[landstartpoint[j] + p].wholescore *= xdozolf_factor;
                }
            }
            // Runs after every selected configuration of the tree has its fit. The table values
            // are taken from wholescore afterwards, replacing the provisional ones stored during
            // the optimization.
            put_wtsets_in_charcodes();
            for (int c = 0; c < nc; ++c) {
                if (chars[static_cast<size_t>(c)] <= 0 || !is_configuration(c) || land_kind(c) == land_plain) continue;
                int j = goestoland[c];
                for (int p = 0; p < gnumrecs[j]; ++p)
                    if (points[static_cast<size_t>(p)] > 0)
                        shown[static_cast<size_t>(c)][static_cast<size_t>(p)] = landlist[landstartpoint[j] + p].wholescore;
            }
        }
        erdil();
        for (int c = 0; c < nc; ++c) {
            if (chars[static_cast<size_t>(c)] <= 0 || !is_configuration(c)) continue;
            if (charnames && charnames[c])
                snprintf(tabletitle, sizeof tabletitle, "Tree %i, ch. %i - %s (score %.6f)", t, c, charnames[c],
                         charcodes[c].fit);
            else snprintf(tabletitle, sizeof tabletitle, "Tree %i, ch. %i (score %.6f)", t, c, charcodes[c].fit);
            islandtable = c;
            auto& values = shown[static_cast<size_t>(c)];
            print_table(static_cast<int>(values.size()), values.data());
        }
    }
    erdil();
}

} // namespace

std::function<void()> read_cmapping()
{
    notreeerror();
    flags trees = scope_or_all(trees_in_mem, "tree", nullptr);
    slash();
    flags chars = scope_or_all(nc, "character", charnames);
    slash();
    int L = 0, selected_configs = 0;
    for (int c = 0; c < nc; ++c)
        if (chars[static_cast<size_t>(c)] > 0 && is_configuration(c)) {
            ++selected_configs;
            // The point scope is read against the largest selected configuration. With 8 and 12
            // landmarks it runs from 0 to 11, and flags 8 to 11 have no effect on the smaller one,
            // since each loop stops at its own number of points.
            if (gnumrecs[goestoland[c]] > L) L = gnumrecs[goestoland[c]];
        }
    flags points = scope_or_all(L, "point", named_single_landlist(chars.data()));
    test_validity_of_land_selection_for_xzolf(chars, points);
    if (selected_configs) check_trees(trees);
    return [=] { cmapping(trees, chars, points, selected_configs); };
}

namespace {

void multi_mapping(int R, int T, int Q, int L)
{
    if (usambchoice[Q]) {
        std::string letters;
        // Up to three letters are packed in one integer, lowest byte first, and zero bytes are
        // passed over: 0x7978 gives 0x78 'x', then 0x79 'y', so "xy".
        for (int b = 0; b < 3; ++b)
            if (int ch = (usambchoice[Q] >> (8 * b)) & 0xff) letters += static_cast<char>(ch);
        char text[200];
        snprintf(text, sizeof text, "Ambiguity in ch. %i is solved as %s;\nOnly remaining ambiguity will be displayed.",
                 Q, letters.c_str());
        warnem(text);
    }
    optmem();
    tplotmem();
    const landpoint_rec& original = landlist[landstartpoint[goestoland[Q]] + L];
    // One copy of the record, optimized R times: each replication starts from
    // the terminal positions, and the random generator runs on between them.
    landpoint_rec copy = original;
    // The copy's coords point into this vector, so the positions in landlist stay as they are. The
    // vector must not be resized while the copy is in use.
    std::vector<land_xyz> positions;
    if (original.coords) {
        positions.assign(original.coords, original.coords + nodz);
        copy.coords = positions.data();
    }
    seed_landmark();
    const short* tree = mapped_tree(T);
    // A nonzero shake_grid is kept and 0 becomes 2. The three settings hold until the function
    // returns.
    keep_setting<int> shake(shake_grid, shake_grid ? shake_grid : 2);
    keep_setting<int> terminals(add_termpoints, 0);
    keep_setting<int> scale_only(showing_multi_points, 1);
    // with "showhtus" the internal positions of every replication are kept for the listing
    int first = nodito != -1 ? nodito : nt, span = nodito != -1 ? 1 : tree[nt] - nt;
    if (nodito != -1 && (nodito < nt || nodito >= tree[nt])) span = 0;
    std::vector<land_xyz> kept;
    if (show_htus && original.coords && span > 0) kept.resize(static_cast<size_t>(R) * static_cast<size_t>(span));
    double sum = 0, smallest = 1e10, largest = -10000;
    for (int k = 0; k < R && original.coords; ++k) {
        dildit(k, R, "Working");
        // Only internal nodes are put back; without this a replication would start from the result
        // of the one before.
        for (int v = nt; v < nodz; ++v) positions[static_cast<size_t>(v)] = original.coords[v];
        double s = landoptimize(tree, copy);
        // Replication k takes span places from k * span, the layout display_htu_copies expects:
        // with a span of 9, k = 2 fills 18 to 26.
        if (!kept.empty())
            std::copy(positions.begin() + first, positions.begin() + first + span,
                      kept.begin() + static_cast<long>(k) * span);
        // These are the scores as landoptimize returns them; implied weighting is not applied and
        // no minimum is changed.
        sum += s;
        if (s < smallest) smallest = s;
        if (s > largest) largest = s;
    }
    erdil();
    if (charnames && charnames[Q]) myp("Multiple mapping: tree %i, ch. %i (%s), land. %i", T, Q, charnames[Q], L);
    else myp("Multiple mapping: tree %i, ch. %i, land. %i", T, Q, L);
    if (statenames && statenames[Q] && statenames[Q][L]) myp(" (%s)", statenames[Q][L]);
    newln();
    myp("%i replications: average %f (%f - %f)", R, sum / R, smallest, largest);
    newln();
    if (!kept.empty()) display_htu_copies(tree, kept.data(), R, original.dims);
}

} // namespace

std::function<void()> read_multi_mapping()
{
    if (!landnc) errmsg("No landmark characters to map");
    // A missing number becomes -1, which the range test refuses, so R is at least 1 when the mean
    // is divided by it.
    int R = isdigit(peep()) ? gtnu() : -1;
    if (R < 1 || R > 10000) errmsg("Indicate number of replications (0 < N <= 10000)");
    int T = isdigit(peep()) ? gtnu() : -1;
    // Has to come before mem_tree is indexed with T, which is -1 when no digit follows.
    isatree(T);
    check_taxon_composition(mem_tree[T]);
    int Q = get_a_config();
    // The landmark is looked up within Q, so the configuration must be read first.
    int L = get_a_land(Q);
    nopolyinroot(mem_tree[T]);
    return [=] { multi_mapping(R, T, Q, L); };
}
