// The search status line, the time-out of searches and the autosave of the
// trees found so far.
#pragma once
#include "search/pack/pack_state.h"
#include "shell/keep.h"

const char* treescoretxt(double score);
void report_search_status(int record, double score);
// The time-out and the keys (or a stop signal) alone, at most once a second:
// for loops inside one move, where the tree in hand is cut and neither the
// status line nor an autosave may be made, and whose every step is a
// whole-tree evaluation. In a search a stop sets userstop, which the loop
// must then obey; outside one (swap-based supports and collapsing) the
// interrupt ends the command.
void poll_search_stop();
// The same poll between two replications, iterations, cycles or rounds of a
// driver, however short each is (one clock read when no check is due: a
// replication that reaches no status line still stops within a second).
// Also between the runs of a resampling, which is no search: there too a
// stop only sets userstop, so that the runs done are summarized. True when
// the loop must stop.
bool stop_between_replications();
void close_search_status();
// The report of a search, from the end of its search on (held for the scope):
// a stop that came during the search and waits to be taken is taken at once
// as a stop of the search, and one that comes while the report is written
// (or its trees are cleaned) only notes the stop, so that the command ends
// with the report of what its search kept rather than being abandoned
// halfway through it.
class search_report_scope {
  public:
    search_report_scope();

  private:
    keep_for_cleanup<int> keep;
};
const char* give_numrearrangs();
double give_last_rearrangs();
void timeoutcom();
void effect_autosave(void* file, const short* tree, int node);
