// Resampling and support values, and what "resample" and "qnelsen" share:
// the block of search commands run in each replication, the guard against
// nested runs, the seeds of the replications, the consensus of one
// replication, and the copy of the user's trees that every way out of these
// commands puts back.
#pragma once
#include "consensus/consensus_state.h"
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

// Jackknife: deletes each active character with probability p percent;
// returns how many were deleted and sets kept to how many were not.
int jak_resampler(int p, int* kept);

// The trees in memory when a command began, outside the arena (the arena is
// reset by the commands a replication runs); put back by restore().
struct saved_mem_trees {
    std::vector<short> rows;
    int count = 0;
    void save();
    void restore() const;
};
