// Resampling and support values, and what "resample" and "qnelsen" share:
// the block of search commands run in each replication, the guard against
// nested runs, the seeds of the replications, the consensus of one
// replication, and the copy of the user's trees that every way out of these
// commands puts back.
#pragma once
#include "consensus/consensus_state.h"
#include "search/strategy/options.h"
#include "search/swap/precheck.h"
#include "shell/bodies.h"
#include "shell/keep.h"
#include "shell/state_block.h"
#include "trees/treebuf.h"
#include <cstdint>
#include <vector>

void consensus_startup();
void end_of_jak();

// Which command owns the default of the shared block of search commands.
enum class jak_block { resample, sibyl, qnelsen };

// After "[": reads the block of search commands (at most 600 characters, the
// rest up to "]" is consumed and refused) and marks it as given for which.
void read_jak_block(jak_block which);
// The block to run: the command's default the first time it is needed.
const char* jak_commands(jak_block which);
// Refuses "resample", "sibyl" or "qnelsen" inside a replication.
void jak_guard();
// Taxa to leave out after "/" (the list holds nodz bytes, all 0 when none is
// given); normalized to 0/1, and at least four taxa must remain.
signed char* read_jak_exclusions();
// The seed of replication 1 (the generator is started from the user's seed).
uint32_t jak_first_seed();
// Starts the generator from seeds[i] and stores a distinct seed for i + 1.
void jak_next_seed(uint32_t* seeds, int i);
// Strict consensus of the trees in memory into result, with the list's taxa
// left out; with collapse, the trees are collapsed by the rule in force.
void do_strict_for_jak(short* result, signed char* list, int collapse);
// Group counts of trees into result: majority rule at cut (strict at 100).
void count_for_jak(short** trees, int ntrees, short* result, int cut, signed char* list, int32_t* counts);

// The user's character weights, saved before the replications and put back
// after each one and on every way out.
struct saved_weights {
    std::vector<int> weights;
    void save();
    void restore() const;
};

// What a run of "resample", "sibyl" or "qnelsen" changes and puts back: the
// user's trees with their groups, weights, seed, suboptimality (0 while the
// replications run, set so by the caller inside its try) and the replication
// flag, and the search memory of the replications. The replications start
// from an empty buffer, whose slots still hold the user's trees and their
// groups: a command of the block that stores trees, or that is refused after
// it read some, clears the groups of the slots beyond the trees it sees. And
// their searches lower the node-cluster size and draw seeds. A command of the
// block that fails refuses the whole run: all of it comes back as the command
// found it.
struct jak_run {
    unsigned char user_silent;
    int user_seed, user_jaking;
    double user_subopt, user_relsubopt;
    saved_tree_buffer trees;
    saved_weights weights;
    search_preparation found;             // the settings as the search bracket found the command
    search_settings_kept searches;        // what the block's commands set goes back at the end
    jak_run();
    // After a replication: the weights, the seed and the flag as before.
    void after_replication() const;
    // An error inside the run: all of it back, the search memory released.
    void undo() const;
    // A run that ends with no replication done: the trees, their groups and
    // the settings of the searches as the command found them.
    void give_back() const;
    // After the replications: suboptimality, output and search memory.
    void finish() const;
};

// A number of replications of "resample", "sibyl" or "qnelsen" as read (-1
// when missing): 1 or more, and at most 1,000,000,000, so that the counts of
// the replications and of their records stay whole numbers (a larger number
// could never be held in memory anyway). The value, or the command's error.
int replications_option(int n);

// The settings of "resample", "sibyl" and "qnelsen" (the consensus settings,
// the block of search commands and "allow") as they were before the command:
// put back when it is refused before it searched (refused options, or a
// command of its block refused before any replication ran it).
class jak_options_guard {
public:
    jak_options_guard();
    ~jak_options_guard();
    // words left on the command's line refuse it here, before anything is
    // kept; the run (jak_run) then takes the trees and settings over from
    // the search bracket
    void accepted();
    // a replication ran its block (to its end or to a stop): the command
    // keeps its options however it ends
    void searched() { keep = true; }
    jak_options_guard(const jak_options_guard&) = delete;
    jak_options_guard& operator=(const jak_options_guard&) = delete;

private:
    rows_snapshot settings, block;
    int allow_was;
    int unwinding;
    bool keep = false;
};

// The next option of "resample", "sibyl" or "qnelsen": ';' at the end; '/'
// and '[' after reading the taxa to leave out into list and the block of
// which; 'a' for a word, left in cmdname; any other character as it is.
int next_jak_option(jak_block which, signed char*& list);

// The lock (jaktag) of a run's replication trees and buffers, which the
// commands of each replication must not free. The run releases it as its own
// frame unwinds, however it ends: the error clean-up runs before the frames of
// the failing inner command have unwound, and releasing the lock there would
// pull the arena from under their marks. While it is held the run's block is
// a body that runs on the data and gives back the memory above the lock.
struct jak_lock {
    jak_lock();
    ~jak_lock();
    jak_lock(const jak_lock&) = delete;
    jak_lock& operator=(const jak_lock&) = delete;

private:
    body_scope body{body_runs_on_data | body_gives_back_arena};
};

// The replications of a run of "resample", "sibyl" or "qnelsen": while they
// run, a stop (the interrupt key, a stop signal) ends the run, which then sums
// up the replications completed, wherever the stop falls. A stop that came
// with the command's Enter is looked for before the first replication.
class jak_replications {
public:
    jak_replications();

private:
    keep_for_cleanup<int> running;
};

// Jackknife: deletes each active character with probability p percent;
// returns how many were deleted and sets kept to how many were not.
int jak_resampler(int p, int* kept);

