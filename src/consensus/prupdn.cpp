// "prupdn": starting from the taxa of one taxon group, tries every
// combination of up to M of them pruned ("down") or restored ("up"), scores
// the trees by the summed support of their majority-rule (or frequency-
// difference) consensus with a penalty per pruned taxon, keeps the best
// combination and repeats; the taxa chosen go into a second taxon group.
#include "consensus/prunmajor.h"
#include "consensus/consensus_state.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Searches greedily for taxa to prune or restore. prupdncom gathers the tree list and the starting
// exclusions in one prupdn_run, then has a combination_search walk the combinations of taxa not
// yet chosen. Each combination is scored by score_of, which computes a whole consensus and reads
// cur_numtaxa, so that count must be set before the call. The best set is written into current,
// where the next repetition starts; the search ends when nothing improves, no taxa remain or the
// repetitions run out.
struct prupdn_run {
    std::vector<short*> list;             // the reference tree first when given, then the trees
    bool reference = false;
    bool up = false;
    bool gc = false;
    int cut = 50;
    int orig_numtaxa = 0, cur_numtaxa = 0;
    std::vector<signed char> current;     // taxa excluded now
    std::vector<short> separator;         // empty: none
    long spins = 0;
};

int read_group(const char* missing)
{
    int c = peep();
    if (c == ';' || c == EOF) errmsg(missing);
    int g = -1;
    if (isdigit(c)) g = gtnu();
    else if (isalpha(c) || c == '_') {
        getdastr();
        for (int k = 0; k < 32 && g < 0; ++k)
            if (taxgroupname && taxgroupname[k] && !namediff(cmdname, taxgroupname[k])) g = k;
    } else errmsg(missing);
    if (g < 0 || g > 31) errmsg("Must specify a taxon group, 0-31");
    return g;
}

double score_of(prupdn_run& r, const std::vector<signed char>& excl)
{
    int R = static_cast<int>(r.list.size());
    // The settings that govern the consensus are changed for this call only; the last two are
    // saved because the call below overwrites them.
    keep_setting<unsigned char> no_break(breakable, 0), quiet(report_status, 0);
    keep_setting<int> no_collapse(collapse_consensuses, 0);
    keep_setting<int> from(gsfromtree), cut(gscut);
    // Position 0 is the reference, which prupdncom puts first in the list; -1 is passed when there
    // is none.
    set_groups_from_and_cutis(r.reference ? 0 : -1, r.cut);
    std::vector<short> result(static_cast<size_t>(nodz), 0);
    std::vector<int32_t> counts(static_cast<size_t>(nodz), 0);
    std::vector<signed char> x = excl;
    shortset(issupp, nodz, 1);
    excluding_taxa = 0;
    if (r.gc) dofreqdifs(r.list.data(), result.data(), R, nullptr, x.data(), counts.data());
    else if (r.cut < 100) domajority(r.list.data(), result.data(), R, nullptr, x.data(), counts.data());
    else {
        // The strict consensus gets no counts array, so each of its groups is given the full count
        // here.
        dostrict(r.list.data(), result.data(), R, nullptr, x.data(), 0);
        for (int v = nt + 1; v < result[static_cast<size_t>(nt)]; ++v) counts[static_cast<size_t>(v)] = R;
    }
    // With a reference the list is one longer than the set of trees that percentages refer to: a
    // reference, 4 trees and a count of 3 give 300 / 4 = 75.
    int denominator = r.reference ? R - 1 : R;
    if (denominator < 1) denominator = 1;
    double sum = 0;
    for (int v = nt + 1; v < result[static_cast<size_t>(nt)]; ++v) {
        double value = counts[static_cast<size_t>(v)] * 100.0 / denominator;
        // The value is truncated for the test but summed whole: 49.9 fails a cut of 50, while 50.6
        // passes and adds 50.6.
        if (static_cast<int>(value) >= r.cut) sum += value;
    }
    double F = taxremwt;
    int removed = r.orig_numtaxa - r.cur_numtaxa;
    // A fully resolved tree has orig_numtaxa - 2 groups below the root, so full support with
    // nothing pruned scores 100. A pruned taxon brings a credit of (1 - F * F) * 100, which is 75
    // at F 0.5 and turns into a loss when F is above 1. With 12 taxa, one pruned and supports
    // summing to 800, the score is (800 + 75) / 10 = 87.5.
    return (sum + (1 - F * F) * 100 * removed) / (r.orig_numtaxa - 2);
}

int included(const std::vector<signed char>& excl)
{
    int n = 0;
    for (int t = 0; t < nt; ++t) n += excl[static_cast<size_t>(t)] <= 0;
    return n;
}

// comb and bestset hold positions in avail, not taxon numbers. best starts at the score already
// reached, so an empty bestset after the walk means that no combination beat it.
struct combination_search {
    prupdn_run& r;
    const std::vector<int>& avail;
    int M;
    double best;
    std::vector<int> comb, bestset;

    bool same_parent() const
    {
        // Without a separator tree, or with a single taxon, the choice is free; otherwise all the
        // taxa must hang from the same node of that tree.
        if (r.separator.empty() || comb.size() < 2) return true;
        short p = r.separator[static_cast<size_t>(avail[static_cast<size_t>(comb[0])])];
        for (int i : comb)
            if (r.separator[static_cast<size_t>(avail[static_cast<size_t>(i)])] != p) return false;
        return true;
    }

    void score()
    {
        std::vector<signed char> excl = r.current;
        for (int i : comb) excl[static_cast<size_t>(avail[static_cast<size_t>(i)])] = r.up ? 0 : 1;
        r.cur_numtaxa = included(excl);
        dildit(static_cast<int>(r.spins++ % 100), 100, "Working");
        double s = score_of(r, excl);
        // The test is strict, so among equal scores the combination visited first stays.
        if (s > best) {
            best = s;
            bestset = comb;
        }
    }

    void walk(size_t from)
    {
        for (size_t i = from; i < avail.size(); ++i) {
            comb.push_back(static_cast<int>(i));
            // Once two taxa differ in parent, adding more cannot mend it, so the longer
            // combinations built on this one are skipped as well. With no separator, 10 taxa and M
            // 3 need 10 + 45 + 120 = 175 scorings.
            if (same_parent()) {
                score();
                if (static_cast<int>(comb.size()) < M) walk(i + 1);
            }
            comb.pop_back();
        }
    }
};

}  // namespace

void prupdncom()
{
    notreeerror();
    taxremwt = 0.5;
    int source = read_group("Must specify source group");
    if (!(taxgroupdef >> source & 1)) errmsg("Source group specified is undefined (contains no taxa)");
    int dest = read_group("Must specify destination group");
    // The destination is emptied before it is filled, so using one group for both would wipe the
    // source.
    if (dest == source) errmsg("Source and destination groups must be different");
    prupdn_run r;
    int reftree = -1, M = 3, maxrep = 20, cutgiven = -1, separator = -1;
    for (;;) {
        int c = peep();
        if (c == '[') {
            gtnb();
            long t = gtnu();
            isatree(t);
            reftree = static_cast<int>(t);
            if (!gotc(']')) errmsg("Expected closing brackets");
        } else if (c == '>' || c == '<') {
            gtnb();
            r.up = c == '<';
        } else if (c == ':') {
            gtnb();
            double f = gtdouble();
            if (f < 0 || f > 100) errmsg("Taxon removal cost must be 0-100");
            taxremwt = f;
        } else if (c == '*') {
            gtnb();
            r.gc = true;
        } else if (c == '=') {
            gtnb();
            M = isdigit(peep()) ? gtnu() : -1;
            if (M < 0) errmsg("Give number of max. simultaneous tries");
        } else if (c == '&') {
            gtnb();
            cutgiven = isdigit(peep()) ? gtnu() : -1;
            if (cutgiven < 0 || cutgiven > 100) errmsg("Cut-off must be 0-100");
        } else if (c == '!') {
            gtnb();
            maxrep = isdigit(peep()) ? gtnu() : 0;
            if (maxrep < 1) errmsg("Give max. number of replications (1 or more)");
        } else if (c == '|') {
            gtnb();
            separator = isdigit(peep()) ? gtnu() : -1;
            if (separator < 0 || separator > 100) errmsg("Separator must be 0-100");
        } else break;
    }
    r.cut = cutgiven >= 0 ? cutgiven : r.gc ? 0 : 50;
    char* mark = losegis();
    signed char* tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(tflags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) tflags[i] = 1;
    std::vector<signed char> user(static_cast<size_t>(nodz + 1), 0);
    signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('/') && read_scope(taxa, 0, nt, "taxon", taxname))
        for (int t = 0; t < nt; ++t) user[static_cast<size_t>(t)] = taxa[t] > 0;
    // the whole command is read: from here on it applies
    refuse_words_left();
    no_temp_colla_warn("To prune trees,");
    taxgroupdef |= 1u << dest;
    r.reference = reftree >= 0;
    if (r.reference) r.list.push_back(mem_tree[reftree]);
    for (int i = 0; i < trees_in_mem; ++i)
        if (tflags[i] > 0) r.list.push_back(mem_tree[i]);
    r.current = user;
    bool warned = false;
    // A taxon missing from even one listed tree, the reference included, is excluded from all of
    // them. The warning comes once, and only for a source taxon the user had not excluded.
    for (int t = 0; t < nt; ++t)
        for (short* tree : r.list)
            if (!tree[t]) {
                if (!user[static_cast<size_t>(t)] && (taxgroup[t] >> source & 1) && !warned) {
                    warnem("Some taxa in source group are absent from some trees.\nThey will be pruned from all consensuses");
                    warned = true;
                }
                r.current[static_cast<size_t>(t)] = 1;
            }
    // The separator limits which taxa are tried together. With no cut-off given it is a consensus
    // at S, by default 75 for pruning and off for restoring. With a cut-off it is the strict
    // consensus, built for restoring even when S is 0. Otherwise it stays empty and all
    // combinations are open.
    int S = separator >= 0 ? separator : r.up ? 0 : 75;
    if (cutgiven < 0 && S > 0) {
        r.separator.assign(static_cast<size_t>(nodz), 0);
        std::vector<signed char> x = r.current;
        std::vector<int32_t> counts(static_cast<size_t>(nodz), 0);
        int saved_from = gsfromtree, saved_cut = gscut, saved_collapse = collapse_consensuses;
        collapse_consensuses = 0;
        set_groups_from_and_cutis(r.reference ? 0 : -1, S);
        shortset(issupp, nodz, 1);
        excluding_taxa = 0;
        if (r.gc) dofreqdifs(r.list.data(), r.separator.data(), static_cast<int>(r.list.size()), nullptr, x.data(), counts.data());
        else domajority(r.list.data(), r.separator.data(), static_cast<int>(r.list.size()), nullptr, x.data(), counts.data());
        // The user's values go back before the search starts, because score_of saves and restores
        // whatever it finds on entry.
        set_groups_from_and_cutis(saved_from, saved_cut);
        collapse_consensuses = saved_collapse;
    } else if (cutgiven >= 0 && (r.up || S > 0)) {
        r.separator.assign(static_cast<size_t>(nodz), 0);
        std::vector<signed char> x = r.current;
        shortset(issupp, nodz, 1);
        excluding_taxa = 0;
        dostrict(r.list.data(), r.separator.data(), static_cast<int>(r.list.size()), nullptr, x.data(), 0);
    }
    std::vector<int> candidates;
    for (int t = 0; t < nt; ++t)
        if ((taxgroup[t] >> source & 1) && r.current[static_cast<size_t>(t)] <= 0) candidates.push_back(t);
    int start_count = static_cast<int>(candidates.size());
    // Counted before restoring mode flags its candidates, so that these count as pruned: 20 taxa
    // with 5 candidates start at orig_numtaxa 20 and cur_numtaxa 15, with credit for 5.
    r.orig_numtaxa = included(r.current);
    std::vector<signed char> eval = r.current;
    if (r.up)
        for (int t : candidates) eval[static_cast<size_t>(t)] = 1;
    if (r.up) r.current = eval;
    r.cur_numtaxa = included(eval);
    double best = candidates.empty() ? 0 : score_of(r, eval);
    if (report_status && !candidates.empty()) {
        if (r.up) myp("Initial set, %i prunes, score %.3f\n", start_count, best);
        else myp("Initial set, no prunes, score %.3f\n", best);
    }
    // The candidates are already listed, so the destination can be emptied now; this happens even
    // when there is nothing to try.
    for (int t = 0; t < nt; ++t) taxgroup[t] &= ~(1u << dest);
    if (candidates.empty()) {
        myp("Nothing to try... group %i left empty\n", dest);
        loset(mark);
        return;
    }
    // result marks the taxa switched so far, still the ones left to try; a switched taxon is not
    // tried again.
    std::vector<char> result(static_cast<size_t>(nt), 0), still(static_cast<size_t>(nt), 0);
    for (int t : candidates) still[static_cast<size_t>(t)] = 1;
    int last = 0;
    for (int rep = 1; rep <= maxrep; ++rep) {
        std::vector<int> avail;
        for (int t : candidates)
            if (still[static_cast<size_t>(t)]) avail.push_back(t);
        if (avail.empty()) break;
        // Set once there is something to try, so the number reported at the end includes a last
        // repetition that found no gain.
        last = rep;
        // avail only shrinks, so M need not rise again; the max below makes an M of 0 try single
        // taxa.
        M = std::min(M, static_cast<int>(avail.size()));
        if (report_status) {
            double combins = 0;
            for (int j = 1; j <= M; ++j) combins += combinatorial(j, static_cast<int>(avail.size()));
            myp("Repl. %i - %i elements - %.0f combins.\n", rep, static_cast<int>(avail.size()), combins);
        }
        combination_search cs{r, avail, std::max(M, 1), best, {}, {}};
        cs.walk(0);
        best = cs.best;
        if (report_status)
            myp(r.up ? "  --> Best set: %i un-prunes (score %.3f)\n" : "  --> Best set: %i prunes (score %.3f)\n",
                static_cast<int>(cs.bestset.size()), best);
        // Another repetition would start from the same state and find the same result, so the
        // search stops.
        if (cs.bestset.empty()) break;
        for (int i : cs.bestset) {
            int t = avail[static_cast<size_t>(i)];
            result[static_cast<size_t>(t)] = 1;
            still[static_cast<size_t>(t)] = 0;
            r.current[static_cast<size_t>(t)] = r.up ? 0 : 1;
        }
    }
    erdil();
    int in_dest = 0;
    for (int t : candidates) {
        // In both modes the destination receives the candidates that end up pruned: those not
        // restored when going up, those chosen when going down.
        bool put = r.up ? !result[static_cast<size_t>(t)] : result[static_cast<size_t>(t)];
        if (!put) continue;
        taxgroup[t] |= 1u << dest;
        ++in_dest;
    }
    if (r.up) myp("%i replications completed, %i taxa (out of %i) left in group %i\n", last, in_dest, start_count, dest);
    else myp("%i replications completed, %i of the %i taxa added to group %i\n", last, in_dest, start_count, dest);
    loset(mark);
}
