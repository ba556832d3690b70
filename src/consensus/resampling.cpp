// "resample": group supports by resampling the characters. Each replication
// changes the character weights (symmetric resampling, jackknifing, standard
// or Poisson bootstrapping), runs the block of search commands and keeps the
// strict consensus of the trees found; the replications are summarized as
// absolute frequencies or frequency differences (GC). The user's weights and
// trees come back on every way out that builds no summary.
#include "consensus/resampling.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "shell/commands.h"
#include "shell/keep.h"
#include "consensus/resample.h"
#include "consensus/sibyl.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/memtrees.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Cumulative Poisson probabilities x 1000 (rounded up), for means 1 to 6.
const int poisson_lim[6][5] = {{368, 736, 920, 982, 997}, {136, 407, 677, 858, 948}, {50, 200, 424, 648, 816},
                               {19, 92, 239, 434, 629},   {7, 41, 125, 266, 441},    {3, 18, 62, 152, 286}};

// Tallies of the replication just resampled, over the active characters. The symmetric and
// jackknife resamplers set them; the bootstraps leave them alone, which is why slopes are switched
// off for those two. resamplecom copies them out right after resampling, because the next
// replication overwrites them.
int jakchanged = 0;
int jakunchanged = 0;

// Symmetric resampling: a first draw decides whether an active character changes at all, a second
// draw sends it up or down with even odds. Weights are multiplied in place, so the user's weights
// must be back before the next replication; after_replication sees to that.
void sym_resampler(int p)
{
    int threshold = 100 - 2 * p;
    jakchanged = jakunchanged = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        // With "nozerowt" all active weights are doubled first, so that the halving below stays
        // exact in whole numbers. A weight of 3 becomes 6 when unchanged, 12 when raised and 3
        // when lowered, which keeps the ratios 1 : 2 : 1/2 without reaching zero.
        if (jaknozerowt) r.weight *= 2;
        if (riduda_rand() % 100 <= threshold) {
            ++jakunchanged;
            continue;
        }
        ++jakchanged;
        if (riduda_rand() % 100 < 50) r.weight *= 2;
        else r.weight = jaknozerowt ? r.weight / 2 : 0;
    }
}

void jak_weights(int p) { jakchanged = jak_resampler(p, &jakunchanged); }

// Standard bootstrap: draws active characters with replacement and multiplies each weight by the
// number of times its character was drawn, so one that was not drawn gets weight 0. The argument
// is unused; it keeps the signature in line with the other resamplers.
void boot_resampler(int)
{
    std::vector<int> listed;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) listed.push_back(c);
    int n = static_cast<int>(listed.size());
    // With no active character there is nothing to draw from, and riduda_below would be asked for
    // a number below 0.
    if (!n) return;
    int draws = n;
    // Softening adds a tenth of a draw per active character for each unit: with boot_softening 5
    // and 200 characters, 0.5 * 200 gives 100 extra draws, 300 in all. A fraction of a draw is cut
    // off.
    if (boot_softening) draws = n + static_cast<int>((boot_softening * 10 / 100.0) * n);
    std::vector<int> counts(static_cast<size_t>(n), 0);
    for (int d = 0; d < draws; ++d) ++counts[static_cast<size_t>(riduda_below(n))];
    for (int i = 0; i < n; ++i) charcodes[listed[static_cast<size_t>(i)]].weight *= counts[static_cast<size_t>(i)];
}

// Poisson bootstrap: each character gets its own multiplier from 0 to 5, found by placing one draw
// from 0 to 999 among the cumulative limits of a row. In the first row a draw of 367 gives 0, 368
// leaves the weight as it is, 736 doubles it, and 997 or more multiplies it by 5, which takes the
// whole upper tail.
void poisson_resampler(int)
{
    // Softening picks the row, rounded to the nearest 20 with halves going up: 0 to 9 give row 0
    // (mean 1), 10 to 29 row 1 (mean 2), and 90 to 100 row 5 (mean 6). The note in
    // summarize_replications repeats this formula, so both must change together.
    int row = boot_softening ? std::min((boot_softening + 10) / 20, 5) : 0;
    const int* lim = poisson_lim[row];
    for (int c = 0; c < nc; ++c) {
        int x = riduda_below(1000);
        int& w = charcodes[c].weight;
        if (x < lim[0]) w = 0;
        else if (x < lim[1]) continue;
        else if (x < lim[2]) w *= 2;
        else if (x < lim[3]) w *= 3;
        else if (x < lim[4]) w *= 4;
        else w *= 5;
    }
}

// Applies one round of resampling by jakkind: 0 symmetric, 1 jackknife, 2 Poisson, anything else
// standard bootstrap. The percentage p matters to the first two; the bootstraps ignore it.
void resample_weights(int p)
{
    switch (jakkind) {
    case 0: sym_resampler(p); break;
    case 1: jak_weights(p); break;
    case 2: poisson_resampler(p); break;
    default: boot_resampler(p); break;
    }
}

const char* resampler_name()
{
    // Indexed by jakkind, so the order must follow the cases of resample_weights.
    static const char* const names[4] = {"Symmetric Resampling", "Jacknifing", "Poisson Bootstrap", "Standard Bootstrap"};
    return names[jakkind];
}

// The options of one run.
struct resample_options {
    // Number of a tree in memory, or -1 when no reference is asked for. resamplecom copies that
    // tree to the first slot of its runs before the buffer is emptied.
    int reference = -1;                   // "fromtree"
    // Cutoff from the command line; -1 means that jakgccut and jakfreqcut keep their values.
    int cut = -1;
    int probability = -1;
    bool probability_given = false;
    // Taxa to leave out of the replication consensuses; stays null unless "/" is read.
    signed char* list = nullptr;
};

int resample_option_number() { return gtnu(); }

// Reads the options up to ";"; true when "sibyl" took over and ran.
bool read_resample_options(resample_options& o)
{
    // Needed for "sibyl", which is accepted as the first option alone. Symbols and blocks count as
    // options too, so "[...] sibyl" is refused.
    bool first = true;
    for (;;) {
        int c = next_jak_option(jak_block::resample, o.list);
        if (c == ';') return false;
        bool was_first = first;
        first = false;
        if (c == '*' || c == ':' || c == '=') {
            // The symbols replace the whole set of summaries, while the words further down add or
            // remove one bit: 1 is frequencies, 2 is GC and 4 is slopes. Thus "=" followed by
            // "frequency" asks for 3, but "frequency" followed by "=" leaves just 2.
            jaksummaries = c == '*' ? 4 : c == ':' ? 1 : 2;
            continue;
        }
        // next_jak_option has already read the taxon list or the command block.
        if (c == '/' || c == '[') continue;
        if (c != 'a') myerr("Unexpected symbol found on resampling options: %c", c);
        const char* w = cmdname;
        // The tests run in order and the first match wins, so moving a branch can change what a
        // short form that fits several names selects.
        if (!brevcomp(w, "sibyl")) {
            if (!was_first) errmsg("\"Sibyl\" option must be the first option to \"resample\"");
            if (!trees_in_mem) errmsg("\"Sibyl\" option requires pre-existing trees");
            sibylcom(0);
            return true;
        } else if (!brevcomp(w, "sym")) {
            jakkind = 0;
        } else if (!brevcomp(w, "allow")) {
            allow_all_commands = 1;
        } else if (!brevcomp(w, "jak")) {
            jakkind = 1;
        } else if (!brevcomp(w, "boot")) {
            jakkind = 3;
        } else if (!brevcomp(w, "poisson")) {
            jakkind = 2;
        } else if (!brevcomp(w, "replications")) {
            jakreps = replications_option(resample_option_number());
        } else if (!brevcomp(w, "savetrees")) {
            jaksavetrees = 1;
        } else if (!brevcomp(w, "nosavetrees")) {
            jaksavetrees = 0;
        } else if (!brevcomp(w, "nozerowt")) {
            jaknozerowt = 1;
        } else if (!brevcomp(w, "zerowt")) {
            jaknozerowt = 0;
        } else if (!brevcomp(w, "slope")) {
            jaksummaries |= 4;
        } else if (!brevcomp(w, "gc")) {
            jaksummaries |= 2;
        } else if (!brevcomp(w, "nosoftboot")) {
            boot_softening = 0;
        } else if (!brevcomp(w, "softboot")) {
            int n = resample_option_number();
            if (n < 0 || n > 100) errmsg("Bootstrap softening must be 0-100");
            boot_softening = n;
        } else if (!brevcomp(w, "frequency")) {
            jaksummaries |= 1;
        } else if (!brevcomp(w, "fromtree")) {
            int n = resample_option_number();
            // The number is checked before it is stored, as resamplecom later uses it directly as
            // an index into mem_tree.
            isatree(n);
            o.reference = n;
        } else if (!brevcomp(w, "noslope")) {
            jaksummaries &= ~4;
        } else if (!brevcomp(w, "nogc")) {
            jaksummaries &= ~2;
        } else if (!brevcomp(w, "nofrequency")) {
            jaksummaries &= ~1;
        } else if (!brevcomp(w, "cut")) {
            int n = resample_option_number();
            if (n < 0 || n > 100) errmsg("Must specify a cutoff, 0 <= cut <= 100");
            o.cut = n;
        } else if (!brevcomp(w, "probability")) {
            int n = resample_option_number();
            // The upper limit depends on the kind of resampling, which may be named later on the
            // line, so check_resample_options tests it once all the options are in.
            if (n < 0) errmsg("Must specify probability");
            o.probability = n;
            o.probability_given = true;
        } else {
            errmsg("Unidentified string in resampling options:", w);
        }
    }
}

// Checks that involve several options at once, made after the whole line is read so that the order
// of the words doesn't matter. It also moves the cutoff and probability into the lasting settings.
// Those changes can be undone: the caller's jak_options_guard puts the settings back if an error
// is raised here.
void check_resample_options(resample_options& o)
{
    if ((jaksummaries & 4) && actlandnc) errmsg("Cannot do frequency slopes for landmark data");
    // The bootstraps keep no tally of changed and unchanged characters, which slopes need.
    // Dropping the bit here, before the test for an empty request, means that slopes alone with a
    // bootstrap end in the "must specify" error.
    if (jakkind >= 2) jaksummaries &= ~4;
    if (jaknozerowt && jakkind != 0) errmsg("\"Nozerowt\" option can be used with \"sym\" only");
    if (!jaksavetrees && !jaksummaries)
        errmsg("Must specify either a summary type (freq, slope, gc) or \"savetrees\"");
    int summaries = ((jaksummaries & 1) != 0) + ((jaksummaries & 2) != 0) + ((jaksummaries & 4) != 0);
    bool keeps_replications = jaksavetrees || (jaksummaries & 4);
    // One slot for each summary, plus the replications and the reference tree when they are kept.
    // With 100 replications, "savetrees", a reference, frequencies and GC that is 2 + 100 + 1 =
    // 103 trees.
    int needed = summaries + (keeps_replications ? jakreps + (o.reference >= 0) : 0);
    if (maxtrees < needed) {
        if (jaksavetrees || !keeps_replications)
            myerr("To save %i trees (and summaries), set maxtrees to %i or more", jaksavetrees ? jakreps : 0, needed);
        myerr("To do slopes for %i trees (and summaries), set maxtrees to %i or more", jakreps, needed);
    }
    if ((jaksummaries & 4) && o.reference < 0) errmsg("To calculate frequency slopes, must define a reference tree");
    if (o.cut >= 0) {
        // GC takes the cutoff as given, and must do so before the frequency branch raises it: "cut
        // 30" with both summaries sets 30 for GC and 50 for frequencies.
        if (jaksummaries & 2) jakgccut = o.cut;
        if (jaksummaries & 1) {
            if (o.cut < 50) {
                newln();
                spewem("Note: cutoff for frequency calculations will be re-set to 50");
                newln();
                o.cut = 50;
            }
            jakfreqcut = o.cut;
        }
    }
    if (o.probability_given) {
        if (jakkind >= 2) {
            spewem("Note: probability specified for \"boot\" or \"poisson\" options will be ignored");
            newln();
        } else if (jakkind == 0) {
            if (o.probability > 50) errmsg("Probability of change for symmetric resampling can't be more than 50");
            symprob = o.probability;
        } else {
            if (o.probability > 99) errmsg("Deletion probability must be 0-99");
            delprob = o.probability;
        }
    }
    // the slopes compare against the chance of no change, 1 - 2P, which is 0 at 50
    if ((jaksummaries & 4) && (jakkind == 0 ? symprob : delprob) == 50)
        errmsg("Cannot calculate frequency slopes with a probability of 50");
}

// One summary (frequency when gc is false) of count trees into the buffer
// slot trees_in_mem; returns the sum of the node values.
double summarize(short** trees, int count, int reference, int cut, int prob, signed char* list, bool gc)
{
    // The target slot is taken before keep_count changes trees_in_mem. Inside the block below
    // trees_in_mem holds the number of input trees, and picking the slot there would write the
    // result somewhere else.
    short* result = mem_tree[trees_in_mem];
    int32_t* counts = zlo_alloc<int32_t>(static_cast<uint32_t>(nodz + 1));
    {
        keep_setting<int> keep_collapse(collapse_consensuses, 0);
        keep_setting<unsigned char> keep_break(breakable, 0);
        keep_setting<int> keep_count(trees_in_mem, count);
        set_groups_from_and_cutis(reference, cut);
        shortset(issupp, nodz, 1);
        excluding_taxa = 0;
        if (gc) dofreqdifs(trees, result, count, nullptr, list, counts);
        else domajority(trees, result, count, nullptr, list, counts);
        gsfromtree = -1;
        erdil();
    }
    // With a reference the first of the count trees is the reference itself, which is no
    // replicate. The denominator is kept at 1 or more to avoid a division by zero.
    int reps = reference >= 0 ? count - 1 : count;
    int denominator = std::max(reps, 1);
    int n = snprintf(treetitle, sizeof treetitle, "%s, %i replicates, cut=%i (tree %i) - %s",
                     gc ? "GC values" : "Group freqs.", reps, cut, trees_in_mem, resampler_name());
    if (jakkind < 2) snprintf(treetitle + n, sizeof treetitle - static_cast<size_t>(n), " (P=%i)", prob);
    tplotmem();
    double sum = 0;
    size_t room = static_cast<size_t>(2 * Namesize);
    for (int v = nt + 1; v < result[nt]; ++v) {
        // The label is cut to a whole percent while the sum keeps the fraction: 2 of 3 replicates
        // show 66 but add 66.67 to the sum.
        int value = counts[v] * 100 / denominator;
        sum += counts[v] * 100.0 / denominator;
        // Negative values can come from frequency differences and are shown in brackets without
        // the sign, so -25 prints as [25].
        if (value < 0) snprintf(nodmsg[v], room, "[%i]", -value);
        else snprintf(nodmsg[v], room, "%i", value);
    }
    drawtree(result, nt);
    return sum;
}

// Frequency slopes of the groups of the reference tree (trees[0], changed
// and unchanged counts 0 and all active characters) against count - 1
// replication consensuses, each with the counts of characters its resampler
// changed and left unchanged. The frequency of a group is taken at the
// probabilities P - 1, P and P + 1, weighting each tree by the likelihood of
// its pattern of changes at that probability relative to P; the slope is the
// change of frequency per 1 percent. Groups with a positive slope and a
// frequency below one half are collapsed; the tree goes into slot 0.
void slope_summary(short** trees, int count, const int* changed, const int* unchanged, int P)
{
    // The likelihood weights can be compared only if all trees rest on the same number of
    // characters. With 50 active ones the reference has 0 changed and 50 unchanged, and a
    // replication may have 18 and 32.
    for (int j = 1; j < count; ++j)
        if (changed[j] + unchanged[j] != changed[0] + unchanged[0])
            errmsg("All trees must have the same partitions changed/unchanged chars.");
    arena_marks marks;
    // log-weights at P - 1 and P + 1 (0 at P), scaled so that the largest is 0
    const double p0 = P / 100.0, q0 = (100 - 2 * P) / 100.0;
    // The outer points lie half a percent on either side of P, so they are 1 percent apart. For P
    // = 36 the chances of change are 0.355, 0.36 and 0.365, and those of no change 0.29, 0.28 and
    // 0.27.
    const double pk[3] = {(P - 0.5) / 100, p0, (P + 0.5) / 100};
    const double qk[3] = {(101 - 2 * P) / 100.0, q0, (99 - 2 * P) / 100.0};
    double* w = lo_alloc<double>(static_cast<uint32_t>(3 * count));
    double total[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        double top = -HUGE_VAL;
        for (int j = 0; j < count; ++j) {
            double lw = 0;
            if (k != 1) {
                // A zero count is skipped rather than multiplied: at P = 0 nothing changes and p0
                // is 0, so the logarithm would not be finite and 0 times it would spoil the
                // weight.
                if (changed[j]) lw += changed[j] * log(pk[k] / p0);
                if (unchanged[j]) lw += unchanged[j] * log(qk[k] / q0);
            }
            w[3 * j + k] = lw;
            top = std::max(top, lw);
        }
        for (int j = 0; j < count; ++j) {
            // Subtracting the largest logarithm keeps exp within range even with many characters.
            // The common factor goes into held and total alike and cancels when one is divided by
            // the other.
            w[3 * j + k] = exp(w[3 * j + k] - top);
            total[k] += w[3 * j + k];
        }
    }
    const short* ref = trees[0];
    // In these ancestor arrays the root's own entry holds the number just past the last node in
    // use, so the internal nodes below the root run from nt + 1 to top - 1.
    const int top = ref[nt];
    const int words = (nt + 63) / 64;
    short* size = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* other = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    nodsizes(ref, size);
    const uint64_t* refsets = node_taxon_sets(ref, words);
    // per group node of the reference: its highest taxon, the summed weights
    // of the trees holding it at the three points, and the replications holding it
    short* highest = lo_alloc<short>(static_cast<uint32_t>(top + 1));
    double* held = zlo_alloc<double>(static_cast<uint32_t>(3 * (top + 1)));
    int* holders = zlo_alloc<int>(static_cast<uint32_t>(top + 1));
    for (int v = nt + 1; v < top; ++v) {
        // Stays -1 for a node with no taxa, which the later loops then pass over. Otherwise the
        // scan starts at the last word: if bit 3 is the highest one set in word 1, the taxon is
        // 67.
        highest[v] = -1;
        for (int k = words - 1; k >= 0 && highest[v] < 0; --k)
            if (uint64_t bits = refsets[v * words + k]) highest[v] = static_cast<short>(64 * k + 63 - std::countl_zero(bits));
    }
    for (int j = 0; j < count; ++j) {
        dildit(j, count, "Calculating slopes");
        const short* tree = trees[j];
        char* tree_mark = losegis();
        nodsizes(tree, other);
        const uint64_t* sets = node_taxon_sets(tree, words);
        for (int v = nt + 1; v < top; ++v) {
            int x = highest[v];
            // A group cannot be in a tree that lacks one of its taxa; an ancestor of 0 marks a
            // taxon as absent.
            if (x < 0 || !tree[x]) continue;
            // Any node equal to the group must be an ancestor of x, and sizes grow on the way to
            // the root, so at most one candidate needs its taxa compared. For a group of 5 on a
            // path of sizes 2, 3, 5, 9 the climb stops at the 5; on 2, 3, 6 the sizes differ and
            // the group is not there.
            int y = tree[x];
            while (y != nt && other[y] < size[v]) y = tree[y];
            if (other[y] != size[v] || memcmp(sets + y * words, refsets + v * words, sizeof(uint64_t) * words)) continue;
            for (int k = 0; k < 3; ++k) held[3 * v + k] += w[3 * j + k];
            // Tree 0 is the reference and is left out of the count of replications.
            if (j) ++holders[v];
        }
        // Arena memory taken since tree_mark goes back before the next tree, so the need doesn't
        // grow with the number of replications. The arrays allocated before the loop lie below the
        // mark and stay.
        loset(tree_mark);
    }
    erdil();
    // the kept groups: collapse the others out of a copy of the reference
    double* slope = zlo_alloc<double>(static_cast<uint32_t>(nodz + 1));
    unsigned char* kept = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
    // The root is marked as kept so that the climb to a kept ancestor below has a sure end.
    kept[nt] = 1;
    for (int v = nt + 1; v < top; ++v) {
        if (highest[v] < 0) continue;
        double f[3] = {0, 0, 0};
        // A group held by no replication or by all of them shows no change to measure: its
        // frequencies stay 0, its slope is 0, and the test for slope <= 0 keeps it.
        if (holders[v] && holders[v] < count - 1)
            for (int k = 0; k < 3; ++k) f[k] = held[3 * v + k] / total[k];
        // Frequencies are fractions and the outer points are 0.01 apart, so a rise from 0.60 to
        // 0.62 gives +2.00, that is, two percentage points for each percent of P.
        slope[v] = (f[2] - f[0]) / 0.01;
        kept[v] = slope[v] <= 0 || f[1] >= 0.5;
    }
    short* result = mem_tree[0];
    memcpy(result, ref, sizeof(short) * nodz);
    for (int u = 0; u < top; ++u) {
        // The root's entry is a node limit and not an ancestor, and absent taxa have no ancestor
        // to follow; both keep the value copied from the reference.
        if (u == nt || (u < nt && !ref[u])) continue;
        int a = ref[u];
        while (a != nt && !kept[a]) a = ref[a];
        result[u] = static_cast<short>(a);
    }
    // The slopes are handed over with the tree, since the labels below look them up by the node
    // numbers of the reduced tree.
    reset_nodz_doublep(result, slope);
    tplotmem();
    size_t room = static_cast<size_t>(2 * Namesize);
    for (int v = nt + 1; v < result[nt]; ++v) snprintf(nodmsg[v], room, " %+.2f", slope[v]);
    drawtree(result, nt);
}

// The summaries of the replications (slopes, frequencies, GC values) and the
// resampled trees, stored as the trees in memory.
void summarize_replications(const resample_options& o, short** runs, int count, const int* changed,
                            const int* unchanged, int prob, bool slopes)
{
    // An empty exclusion list: the taxa named after "/" were already left out when each
    // replication's consensus was made.
    signed char* none = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    if (jaknozerowt && jakkind == 0) {
        spewem("Note: symmetric resampling lowers weights, instead of deleting");
        newln();
    }
    // From here on the reference is the copy in runs[0], whatever number it had in the user's
    // buffer.
    int reference = o.reference >= 0 ? 0 : -1;
    if (slopes) {
        snprintf(treetitle, sizeof treetitle, "Frequency slopes, %i replicates (tree 0) - %s (P=%i)", count - 1,
                 resampler_name(), prob);
        slope_summary(runs, count, changed, unchanged, prob);
        trees_in_mem = 1;
    }
    // Frequencies come first, then GC, each in the next free slot after the slopes, if there are
    // any. summarize reads trees_in_mem as its target, so the count goes up after each call.
    for (int pass = 0; pass < 2; ++pass) {
        bool gc = pass == 1;
        if (!(jaksummaries & (gc ? 2 : 1))) continue;
        double sum = summarize(runs, count, reference, gc ? jakgccut : jakfreqcut, prob, none, gc);
        // nt - 2 is the most groups a rooted tree of nt taxa can have besides the whole, so
        // unresolved groups count as 0. With 10 taxa and node values adding up to 400 the average
        // is 50.0.
        jaksumtotfreq = nt > 2 ? sum / (nt - 2) : 0;
        if (reference < 0) {
            myp("Average group support: %.1f", jaksumtotfreq);
            newln();
        }
        ++trees_in_mem;
    }
    if (boot_softening && jakkind >= 2) {
        if (jakkind == 3)
            joinem("Note: bootstrapping samples an extra ", floatvert(0, 1, boot_softening * 10 / 100.0),
               " characters per active character");
        else
            joinem("Note: Poisson bootstrapping uses a mean = ", intvert(std::min((boot_softening + 10) / 20, 5) + 1));
        newln();
    }
    if (jaksavetrees) {
        int first = trees_in_mem;
        // count includes the reference tree when there is one, as allowed for in the maxtrees test
        // of check_resample_options.
        for (int u = 0; u < count; ++u) memcpy(mem_tree[trees_in_mem++], runs[u], sizeof(short) * nodz);
        put_in_autotreegroups(first, trees_in_mem, "resampled_trees");
        if (reference >= 0 && !first) myp("Note: saved resampled trees as trees 1-%i (tree 0 is reference tree)", trees_in_mem - 1);
        else myp("Note: saved resampled trees as trees %i-%i", first, trees_in_mem - 1);
        newln();
    }
    // The replication trees were last read just above. The destructor of the caller's lock copes
    // with a tag already released, as it wipes the tag only if it is still held.
    wipetag(&jaktag);
    newln();
    if (use_constraints) {
        spewem("Note: resampling was done under currently defined constraints.");
        newln();
    }
}

} // namespace

// The draws run from 0 to 99, so p = 36 deletes on 36 of the 100 values and p = 0 deletes nothing.
// Inactive characters are neither drawn for nor counted, which makes the two tallies add up to the
// number of active ones.
int jak_resampler(int p, int* kept)
{
    int deleted = 0;
    *kept = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        if (riduda_rand() % 100 < p) {
            r.weight = 0;
            ++deleted;
        } else {
            ++*kept;
        }
    }
    return deleted;
}

// Runs the command from options to summary. Up to refused.accepted() an error costs nothing but
// the options; after that jak_run holds the user's trees, weights and seed, and undo, finish or
// give_back returns them according to how the run ends.
void resamplecom()
{
    double start = 0;
    timeset(&start);
    // Must come before allow_all_commands is cleared, because the guard reads that flag to tell
    // whether a nested call is allowed.
    jak_guard();
    allow_all_commands = 0;
    needs_data("resample");
    wipetag(&schtag);
    wipetag(&opttag);
    resample_options o;
    jak_options_guard refused;
    if (read_resample_options(o)) {
        refused.accepted();
        return;
    }
    check_resample_options(o);
    refused.accepted();
    const char* block = jak_commands(jak_block::resample);

    const int prob = jakkind == 0 ? symprob : delprob;
    // Held in a local so that the buffers, the loop and the progress display all use the same
    // number through the whole run.
    const int reps = jakreps;
    keep_setting<unsigned char> keep_warning(warning, 0);
    const jak_run run;
    const bool slopes = jaksummaries & 4;

    // One seed more than there are replications: jak_next_seed(seeds, u) starts from seeds[u] and
    // stores the next one in seeds[u + 1], so the last replication writes seeds[reps].
    uint32_t* seeds = lo_alloc<uint32_t>(static_cast<uint32_t>(reps + 1));
    seeds[0] = jak_first_seed();
    short** runs = lo_alloc<short*>(static_cast<uint32_t>(reps + 2));
    for (int u = 0; u < reps + 1; ++u) runs[u] = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int* changed = slopes ? zlo_alloc<int>(static_cast<uint32_t>(reps + 1)) : nullptr;
    int* unchanged = slopes ? zlo_alloc<int>(static_cast<uint32_t>(reps + 1)) : nullptr;
    int count = 0;
    if (o.reference >= 0) {
        memcpy(runs[0], mem_tree[o.reference], sizeof(short) * nodz);
        // The reference counts as a tree with nothing changed: changed[0] stays 0 from the
        // allocation and unchanged[0] becomes the number of active characters.
        if (slopes)
            for (int c = 0; c < nc; ++c) unchanged[0] += charcodes[c].active != 0;
        count = 1;
    }
    // Taken after the buffers above are allocated and before any block runs, so that the commands
    // of a replication cannot free them.
    jak_lock lock;
    try {
        suboptimal = relative_suboptimal = 0;
        jak_replications replications;
        for (int u = 0; u < reps && !stop_between_replications(); ++u) {
            numjakreplicationsdone = u;
            dildit(u, reps, jakkind >= 2 ? "Bootstrapping" : jakkind == 1 ? "Jacknifing" : "Resampling");
            jak_next_seed(seeds, u);
            resample_weights(prob);
            if (slopes) {
                // Indexed by count and not by u, to stay in step with runs: with a reference in
                // slot 0, replication u goes to slot u + 1.
                changed[count] = jakchanged;
                unchanged[count] = jakunchanged;
            }
            trees_in_mem = 0;
            jaking = 1;
            wipetag(&schtag);
            fake_cmd_loop(block);
            refused.searched();
            // Set again because the commands of the block may have left another value, and the
            // consensus below still belongs to the replication.
            jaking = 1;
            // The user's suboptimality applies while the consensus collapses the trees, then goes
            // back to 0 for the next search.
            suboptimal = run.user_subopt;
            relative_suboptimal = run.user_relsubopt;
            // A replication cut off by a stop is not stored and count stays as it was, so the
            // summaries rest on completed searches alone.
            if (!userstop) do_strict_for_jak(runs[count++], o.list, 1);
            suboptimal = relative_suboptimal = 0;
            run.after_replication();
        }
    } catch (...) {
        run.undo();
        throw;
    }
    run.finish();
    // The reference tree takes up one of the count slots but is no replication.
    int done = o.reference >= 0 ? count - 1 : count;
    if (!done) {
        // finish has left the buffer empty, and with no summary to put in it the user's own trees
        // come back.
        run.give_back();
        wipetag(&jaktag);
        // stopped before a replication was completed: that is its report, no error
        if (!userstop) errmsg("No replication completed: no supports calculated");
        spewem("No replication completed: no supports calculated");
        newln();
        return;
    }
    try {
        summarize_replications(o, runs, count, changed, unchanged, prob, slopes);
    } catch (...) {
        // no room for the summaries: the trees in memory as they were
        run.give_back();
        throw;
    }
    if (timeit == 1) {
        myp("%.2f secs. to complete resampling", lapsed(start));
        newln();
    }
}
