// "rebuild": reads, checks and shows the settings of tree rebuilding, and
// rebuilds the first tree in memory, storing the trees found in the tree
// buffer (the rebuilding itself is in rebuild_tree.cpp).
#include "search/strategy/rebuild.h"
#include "data/data.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/options.h"
#include "search/strategy/rebuild_state.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cstring>
#include <string>

namespace {

// Parses the words of "rebuild" into global settings, and runs or displays them. Each word is
// looked up in a keyword table and turned into an enum value that selects the case to set, or,
// after "no", the case to clear. The command then hands the first tree and those settings to
// rebuild_tree, adjusts the tree count by what it returns, and reports the outcome. Tree count,
// hash chains and scores are shared globals, so the count is corrected first, then the chains are
// rebuilt, and only then are the stored trees examined.
enum rebuild_option {
    REBUILD_PCLIP, REBUILD_KEEP, REBUILD_DUMP, REBUILD_HYBRID, REBUILD_RESET, REBUILD_FINDSCORE, REBUILD_SAMPLE,
    REBUILD_PSIZE, REBUILD_CLIP, REBUILD_SIZE, REBUILD_CYCLES, REBUILD_ANCFIRST, NUM_OPTIONS
};

// Must stay in the order of the enum, since the index of a word is its option. When an
// abbreviation fits several words the earliest entry wins.
const char* const rebuild_words[NUM_OPTIONS] = {"pclip", "keep",  "dump", "hybrid", "reset",  "findscore",
                                                "sample", "psize", "clip", "size",   "cycles", "ancfirst"};

// Options that have a form with "no" written before them.
bool has_no_form(int option)
{
    // Keep this list equal to the cases of clear_option: an option accepted here without a case
    // there would be read and change nothing.
    return option == REBUILD_KEEP || option == REBUILD_DUMP || option == REBUILD_HYBRID || option == REBUILD_RESET ||
           option == REBUILD_FINDSCORE || option == REBUILD_ANCFIRST;
}

int find_option(const char* word, bool only_no_forms)
{
    for (int k = 0; k < NUM_OPTIONS; ++k)
        if ((!only_no_forms || has_no_form(k)) && !brevcomp(word, rebuild_words[k])) return k;
    return -1;
}

// Reads the next number and raises the given error outside low to high, both ends included.
int number_in(int low, int high, const char* error)
{
    int n = gtnu();
    if (n < low || n > high) errmsg(error);
    return n;
}

void apply_option(int option)
{
    // Upper bound for counts that have no limit of their own, 1073741824.
    constexpr int ANY = 1 << 30;
    switch (option) {
    case REBUILD_PCLIP: rebuild_maxclip = number_in(0, 50, "Give percentage of taxa to clip (0-50)"); break;
    case REBUILD_KEEP: rebuild_keepalltrees = 1; break;
    case REBUILD_DUMP: rebuild_dumpexcess = 1; break;
    case REBUILD_HYBRID: rebuild_numhybrid = number_in(0, ANY, "Give number of rounds of hybridization to do"); break;
    case REBUILD_RESET: {
        // A bare "reset" stores 1, which makes rebuild_tree go back to its best tree after
        // practically every cycle, as its counter is always divisible by 1.
        if (!isdigit(peep())) {
            rebuild_reset = 1;
            break;
        }
        rebuild_reset = number_in(1, ANY, "Give number of cycles of no-match to reset rebuild");
        // "reset 500+5" counts a cycle as off the best when its score is more than 5 above it.
        // Without the "+" part the earlier excess stays in force.
        if (peep() == '+') {
            gtnb();
            double x = gtdouble();
            if (x < 0) errmsg("Give score excess to count a cycle as no-match");
            excess_to_reset = x;
        }
        break;
    }
    case REBUILD_FINDSCORE: {
        double x = gtdouble();
        if (x < 0) errmsg("Give score to give up rebuilding");
        rebuild_giveupscore = x;
        break;
    }
    case REBUILD_SAMPLE:
        // No upper limit is tested here; rebuild_tree refuses a sample that, with two more slots,
        // does not fit below maxtrees.
        rebuild_samplesize = number_in(2, ANY, "Give number of trees to use for hybridizations (2 or more!)");
        break;
    case REBUILD_PSIZE:
        rebuild_maxsz = number_in(0, 100, "Give max. size of clades to clip (as percentage of tree size, 0-100)");
        break;
    case REBUILD_CLIP: {
        int n = number_in(1, 50, "Give absolute number of taxa to clip, as range (min-max)");
        // A single number fixes the amount: "clip 8" gives 8-8. A range may come in either order,
        // so "clip 10-4" is stored as minimum 4 and maximum 10.
        rebuild_abs_clips = rebuild_abs_min = n;
        if (peep() == '-') {
            gtnb();
            int m = gtnu();
            rebuild_abs_min = n < m ? n : m;
            rebuild_abs_clips = n < m ? m : n;
        }
        break;
    }
    case REBUILD_SIZE: rebuild_abs_max = number_in(1, 50, "Give absolute size of clade(s) to clip"); break;
    case REBUILD_CYCLES: rebuild_cycles = number_in(1, ANY, "Give number of cycles of rebuilding"); break;
    case REBUILD_ANCFIRST: rebuild_ancestors_first = 1; break;
    default: break;
    }
}

// Zero is what rebuild_tree reads as off. The companion values, excess_to_reset and
// rebuild_samplesize, are kept for when the option is turned on again.
void clear_option(int option)
{
    switch (option) {
    case REBUILD_KEEP: rebuild_keepalltrees = 0; break;
    case REBUILD_DUMP: rebuild_dumpexcess = 0; break;
    case REBUILD_HYBRID: rebuild_numhybrid = 0; break;
    case REBUILD_RESET: rebuild_reset = 0; break;
    case REBUILD_FINDSCORE: rebuild_giveupscore = 0; break;
    case REBUILD_ANCFIRST: rebuild_ancestors_first = 0; break;
    default: break;
    }
}

}  // namespace

// Reads words until something other than a letter follows, and returns how many were read;
// rebuildcom uses a zero to tell "rebuild:" alone from a change of settings.
int rebuild_settings()
{
    search_options_guard refused(walk_rebuild_state);
    int words = 0;
    while (isalpha(peep())) {
        rdcmd();
        std::string word = cmdname;
        int option = find_option(word.c_str(), false);
        if (option >= 0) {
            apply_option(option);
        } else {
            // "no" before a keyword (written out or abbreviated) clears it
            option = word.size() > 2 && !word.compare(0, 2, "no") ? find_option(word.c_str() + 2, true) : -1;
            // Reached by unknown words, by "no" alone, and by "no" before an option that cannot be
            // cleared, such as "nocycles".
            if (option < 0) schargerr("rebuild", word.c_str());
            clear_option(option);
        }
        ++words;
    }
    return words;
}

void show_rebuild_settings()
{
    newln();
    myp("Settings for tree-rebuilding:\n");
    myp("    * %i cycles, clipping ", rebuild_cycles);
    if (rebuild_abs_clips) {
        myp("%i-%i clades", rebuild_abs_min, rebuild_abs_clips);
    } else {
        // Repeats the arithmetic of do_the_rebuild, which varies the share by g up or down in some
        // cycles. With 200 taxa and 20%, c is 40 and g is 4, shown as 36-44.
        int c = ntax * rebuild_maxclip / 100;
        int g = ntax / 50 > 3 ? ntax / 50 : 3;
        int lo = c - g, hi = c + g;
        // At most half the taxa are clipped: with 100 taxa and 50%, 47-53 is cut to 47-50.
        if (2 * (c + g) > ntax) {
            if (lo < 2) lo = 2;
            hi = ntax / 2;
        }
        myp("%i%% of clades (i.e. %i-%i clades)", rebuild_maxclip, lo, hi);
    }
    myp(", with ");
    if (rebuild_abs_max) myp("%i ", rebuild_abs_max);
    else myp("%i%% of ", rebuild_maxsz);
    myp("taxa");
    // The order of re-insertion is shown only when a clipped clade may hold more than one taxon,
    // since single taxa cannot be nested.
    if (rebuild_abs_max > 1 || (!rebuild_abs_max && rebuild_maxsz >= 2)) {
        myp(" (or less)\n");
        myp(rebuild_ancestors_first ? "    * Clipped ancestors re-inserted before their clipped members\n"
                                    : "    * Clipped clades re-inserted in any sequence\n");
    } else {
        newln();
    }
    if (rebuild_reset) myp("    * After %i cycles without matching score, resetting to best tree\n", rebuild_reset);
    if (rebuild_numhybrid)
        myp("    * Hybridizing results %i times, with a sample size of %i\n", rebuild_numhybrid, rebuild_samplesize);
    if (rebuild_giveupscore > 0) myp("    * Abandoning search as soon as score %s found\n", treescoretxt(rebuild_giveupscore));
    myp("    * Keeping %strees found by rebuilding\n\n", rebuild_keepalltrees ? "all the " : "only the best ");
}

// After ":" settings are only read or shown, after "=" they are read and the search runs, and ";"
// runs at once.
void rebuildcom()
{
    int c = peep();
    if (c == ':' || c == '=') {
        gtnb();
        int words = rebuild_settings();
        if (c == ':') {
            if (!words) show_rebuild_settings();
            return;
        }
    } else if (c != ';') {
        errmsg("Give rebuild options with \":\" or \"=\";\nor use \"rebuild;\" to run with current settings");
    }
    notreeerror();
    // rebuild_tree makes the same test, but here it comes before the search is set up.
    if (cncpos || cncneg || use_treeconstraints) errmsg("Sorry, cannot rebuild trees with constraints");
    search_begins();
    // A negative value means no score yet, so rebuild_tree takes the score of the starting tree.
    overall_bestscore = -1.0;
    current_treenum = 0;
    current_replication = 0;
    xreports = xreport_status_trees + report_status + xreport_status_reps + xreport_status_time;
    curalg = alg_rebuild;
    report_search_status(0, -1.0);
    schgettree(mem_tree[0]);
    // Goes in as the number of trees held and comes back as the change, which may be negative: 30
    // trees reduced to 12 return -18.
    int count = trees_in_mem;
    double score = rebuild_tree(anx, 0, &count, rebuild_cycles, rebuild_giveupscore);
    trees_in_mem += count;
    // The slots were rewritten with new hash buckets during the run, so the chains are linked anew
    // over the corrected number of trees.
    rebuild_hash_chains();
    search_report_scope reporting;
    close_search_status();
    // the best of the trees kept
    score = rebuild_keepalltrees ? best_stored_score() : clean_mem_trees("resulting");
    put_in_autotreegroups(0, trees_in_mem, "rebuild");
    if (rebuild_numhybrid && rebuild_samplesize)
        myp("Completed %i rounds of hybridization (%i rebuilding cycles)\n", hybrid_cycles_done, rebuildsdone);
    else myp("%i rebuilding cycles completed\n", rebuildsdone);
    myp("Total rearrangements examined: %s.\n", give_numrearrangs());
    std::string saved = treescoretxt(score);
    // With suboptimal trees allowed the text becomes a range: a best score of 120 and a margin of
    // 3 give "120-123".
    if (suboptimal != 0) {
        saved += "-";
        saved += treescoretxt(score + suboptimal);
    }
    myp("Saved %i trees, best score %s\n", trees_in_mem, saved.c_str());
    doing_a_search = 1;
}
