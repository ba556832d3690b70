// The search status line, rewritten in place at most once a second, its
// records in the log, the time-out test and key polling it drives; the text of
// the rearrangement count; the command "timeout" and its time reader; the
// autosave of the trees found so far to two alternating files.
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/settings.h"
#include "search/pack/status.h"
#include "search/pack/handovers.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "shell/safefile.h"
#include "trees/treefile.h"
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

static const char* const curalgstring[num_algs] = {"WAG", "SPR", "TBR", "SECT", "DRIFT", "RAT", "FUSE", "PINON", "HYB", "REB"};
#define STATUS_FILE_STATE(X, A) \
    X(state, double, last_update, 0)                         /* time of the last screen update */ \
    X(state, int, status_calls, 0)                           /* 1 once the status was first offered */ \
    X(state, double, last_stop_poll, 0)                      /* time of the last poll_search_stop */ \
    X(state, int, building_status, 0)                        /* the status line is being built */
VUK_FILE_STATE(STATUS_FILE_STATE)
#undef STATUS_FILE_STATE

const char* give_numrearrangs()
{
    static char numrearrangstxt[64];
    char digits[40];
    if (bigrearrangs)
        snprintf(digits, sizeof digits, "%llu%09llu", static_cast<unsigned long long>(bigrearrangs),
                 static_cast<unsigned long long>(numrearrangs));
    else snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(numrearrangs));
    int len = static_cast<int>(strlen(digits));
    char* out = numrearrangstxt;
    for (int i = 0; i < len; ++i) {
        *out++ = digits[i];
        int left = len - 1 - i;
        if (left && left % 3 == 0) *out++ = ',';
    }
    *out = 0;
    (void)building_status;
    return numrearrangstxt;
}

double give_last_rearrangs() { return 1e9 * static_cast<double>(bigrearrangs) + static_cast<double>(numrearrangs); }

void timeoutcom()
{
    int seconds = get_time_string(mytimeout);
    refuse_words_left();
    mytimeout = seconds;
    int h = mytimeout / 3600, m = mytimeout / 60 % 60, s = mytimeout % 60;
    if (mytimeout) myp("Time-out for searches is %i:%02i:%02i\n", h, m, s);
    else myp("Time-out for searches is %i:%02i:%02i (i.e. no time-out!)\n", h, m, s);
}

void effect_autosave(void* file, const short* tree, int node)
{
    FILE* f = static_cast<FILE*>(file);
    fputc('(', f);
    int top = nodz;
    for (int j = 0; j < top; ++j) {
        if (j == node || !tree[j] || parent_of(tree, j) != node) continue;
        if (j == nt) continue;
        if (j < nt) fprintf(f, "%i ", doing_a_search && trees_are_packed ? backfrompack[j] : j);
        else effect_autosave(file, tree, j);
    }
    fputc(')', f);
}

void autosave_the_results(bool last)
{
    // inside a sector's user instructions the trees in memory are the
    // sector's, not the user's: the save waits until the level closes
    if (!autosave_results || ss_recurse_level) return;
    double since = did_some_autosave ? lapsed(last_autosave) : lapsed(progstartime);
    if (since < autosave_results) return;
    ++did_some_autosave;
    timeset(&last_autosave);
    std::string name = std::string(autosave_filename) + (did_some_autosave % 2 ? "-1" : "-2");
    std::string temp(name.size() + TEMP_SUFFIX, '\0');
    FILE* f = open_temporary(name.c_str(), "w", temp.data(), temp.size());
    if (!f && last) {
        autosave_results = 0;
        lost_output("Could not write to auto-save file", name);
        return;
    }
    if (!f) {
        newln();
        spewem("-------------------------");
        std::string text = "NOTE: cannot open file " + name + " for auto-saving; \n      auto-saving turned off!\n";
        joinem(text);
        spewem("-------------------------");
        newln();
        autosave_results = 0;
        return;
    }
    int saved_nt = nt, saved_nodz = nodz;
    bool searching = doing_a_search && trees_are_packed;
    if (searching) {
        // the trees in memory hold every taxon of the search, also while a
        // sector (with its own, smaller node count) is searched
        nt = realntax;
        nodz = 2 * realntax - 1;
    }
    int count = trees_in_mem;
    if (searching && ntax < realntax && count) --count;
    const short* swapped = searching && sch_tbring && ntax == realntax ? sch_curtree : nullptr;
    if (count || swapped) fprintf(f, "tread\n'trees saved at %.0f secs.'\n", lapsed(progstartime));
    for (int k = 0; k < count; ++k) {
        if (k) fputs("*\n", f);
        effect_autosave(f, mem_tree[k], nt);
    }
    if (swapped) {
        if (count) fputs("*\n", f);
        effect_autosave(f, swapped, nt);
    }
    fputs(";\n", f);
    nt = saved_nt;
    nodz = saved_nodz;
    autosave_for_slaves(f);
    if (commit_temporary(f, temp.c_str(), name.c_str())) return;
    if (last) {
        lost_output("Could not write to auto-save file", name);
        return;
    }
    newln();
    spewem("-------------------------");
    joinem("NOTE: could not write file " + name + " for auto-saving\n");
    spewem("-------------------------");
    newln();
}

// A score as the status line and reports write it: fits with five decimals,
// continuous lengths with three, steps as a whole number.
const char* treescoretxt(double score)
{
    static char text[30];
    set_inc_values(score);
    if (score < 0) snprintf(text, sizeof text, "------  ");
    else if (score == NO_SCORE) snprintf(text, sizeof text, "(none)");
    else if (dozolf || actlandnc) snprintf(text, sizeof text, "%.5f", score);
    else if (true_num_cont) snprintf(text, sizeof text, "%.3f", score);
    else snprintf(text, sizeof text, "%.0f", std::trunc(score));  // also past the range of int
    return text;
}

void report_search_status(int record, double score)
{
    if (emulating_tradrat) score = -1;
    // a flag, not a count: the swappers offer the status billions of times
    bool first = status_calls == 0;
    status_calls = 1;
    // a stop signal is taken at once (the keys are looked at once a second)
    if (stop_signalled && !userstop && (breakable || inbground)) intrupt(1);
    if (!xreports || iamslave) {
        if (!first && lapsed(last_update) < 1) return;
        if (ntax == realntax || first) timeset(&last_update);
        if (autosave_results) autosave_the_results();
        if (time_limit_set() && timeisout()) return;
        set_inc_values(score);
        if (breakable || inbground) intrupt(1);
        if (!xreports || jaking) return;
    }
    if (no_reports_yet) {
        no_reports_yet = 0;
        if (curalg == alg_drift || curalg == alg_ratchet || curalg == alg_rebuild)
            joinem("Iter. Algor.     Tree        Score       Best Score   Time       Rearrangs.\n");
        else joinem("Repl. Algor.     Tree        Score       Best Score   Time       Rearrangs.\n");
        timeset(&last_update);
    }
    bool is_record = record || (xreport_status_time && lapsed(last_record) >= xreport_status_time);
    if (is_record && !record) timeset(&last_record);
    if (!is_record) {
        if (lapsed(last_update) < 1) return;
        timeset(&last_update);
        if (autosave_results) autosave_the_results();
        if (time_limit_set() && timeisout()) return;
        if (breakable || inbground) intrupt(1);
        if (userstop) return;
    }
    if (score >= 0 && !perturbating && (overall_bestscore < 0 || score < overall_bestscore)) overall_bestscore = score;
    char rep[16];
    if (current_replication < 0) snprintf(rep, sizeof rep, "---");
    else snprintf(rep, sizeof rep, "%i", current_replication);
    const char* alg = curalgstring[curalg >= 0 && curalg < num_algs ? curalg : 0];
    char line[400];
    std::string scoretext = treescoretxt(score);
    if (!xmulting && curalg != alg_rebuild)
        snprintf(line, sizeof line, "\r%-5s %-5s %6i of %-6i %-11s", rep, alg, current_treenum, trees_in_mem,
                 scoretext.c_str());
    else snprintf(line, sizeof line, "\r%-5s %-5s %6i           %-11s", rep, alg, current_treenum, scoretext.c_str());
    std::string best = treescoretxt(overall_bestscore);
    char tail[200];
    building_status = 1;
    if (curalg == alg_wagner && wagner_percentage && !xmulting) {
        char perc[16];
        snprintf(perc, sizeof perc, "%i%%", wagner_percentage);
        snprintf(tail, sizeof tail, " %-12s %-10s    %3s    ", best.c_str(), timestring(), perc);
    } else snprintf(tail, sizeof tail, " %-12s %-10s %-13s", best.c_str(), timestring(), give_numrearrangs());
    building_status = 0;
    std::string text = std::string(line) + tail;
    if (!is_record) {
        if (!(silent & 2)) screen_write(text.c_str(), text.size());
        return;
    }
    if (!(silent & 2)) screen_write("\r", 1);
    joinem(text.c_str() + 1, "\n");
    fbuf_flush();
}

void poll_search_stop()
{
    if (userstop) return;
    // one clock read: the keys once a second, the time-out when it falls
    double now = now_seconds();
    bool due = (mytimeout && now - startime >= mytimeout) || (outer_deadline > 0 && now >= outer_deadline);
    if (now - last_stop_poll < 1 && !due && !stop_signalled) return;
    last_stop_poll = now;
    if (time_limit_set() && timeisout()) return;
    if (breakable || inbground) intrupt(1);
}

bool stop_between_replications()
{
    keep_setting<int> in_search(doing_a_search, 1);
    poll_search_stop();
    return userstop != stop_none;
}

search_report_scope::search_report_scope() : keep(stop_keeps_work, 1)
{
    keep_setting<int> in_search(doing_a_search, 1);
    take_stop_signal();
}

// The end of a search: the status line closed, the interruption noted.
void close_search_status()
{
    report_search_status(1, -1);
    doing_a_search = 0;
    if (userstop) {
        newln();
        joinem("Search was interrupted...");
        newln();
    }
}
