// What the ratchet and tree drifting share: the cycle of a perturbation phase
// and a search phase on one tree, with a seed per cycle, the trees found kept
// in the tree buffer, periodic fusing of them, and autoconstrained cycles.
#pragma once
#include "search/pack/pack_state.h"
#include <cstdint>

// One run of cycles on a tree.
struct cycle_run {
    short* tree = nullptr;                // the tree being perturbed (search numbering)
    int first = -1;                       // first slot of the run's trees; negative: none stored
    bool report = false;                  // the run keeps the status line
    int cycles = 0;                       // cycles asked for
    int fusefreq = 0, fuserounds = 0, fusedump = 0; // fusing settings of the run
    int hard = 0;                         // autoconstrained cycles (0 none)
    search_alg alg = alg_wagner;          // algorithm shown on the status line
    double best = 0;                      // best score so far
    uint32_t* seeds = nullptr;            // cycles + 1 seeds
    short* bestcopy = nullptr;            // the best tree so far
    short** fuselist = nullptr;           // tree pointers for the fuser
    int since = 0;                        // counted cycles since the last fusing
    int fusemark = 0;                     // trees_in_mem when fusing was last considered

    // Takes the run's buffers from the low end of the arena, or from the high end.
    void allocate(bool high);
    // The cycle's seed into the generator and the next cycle's seed drawn.
    void seed_cycle(int i);
    // Before the perturbation of cycle i: the permanent constraints, or the tree kept.
    void constrain_before(int i);
    // After the perturbation: the groups the perturbation kept constrain the search phase.
    void constrain_after(int i);
    // The search phase: TBR keeping one tree.
    double search_phase();
    // A score at or below the best: the best score of the search and the status line.
    void note_score(double score);
    // Fusing of the trees added since the last fusing, when due; true when
    // they were fused (three or more new trees), which restarts the count.
    bool fuse_when_due(bool due);
    // Under self-weighting a stop cuts every scoring (one may take minutes),
    // that of storing a tree too: the run's trees then stay as they are,
    // never given up for a tree that could not be stored.
    static bool stop_cuts_storing();
    // Stores tree t of a new best score, and only then drops the run's trees
    // worse than it; false (nothing stored, nothing dropped) when a stop cut
    // the scoring of the store.
    bool store_new_best(short* t, double score);
};

bool scores_match(double a, double b);
// The start of "ratchet" and "drift": the character after the word and the
// option words; false when the command ends there (settings only).
bool start_cycle_command(const char* name, int (*set_options)());
// The status line of a run of cycles on the first tree in memory, copied into anx.
void begin_cycle_status(search_alg alg);
// The last status record (unless the run's last cycle wrote it); the search is over.
void end_cycle_status(int count, double score);
// The end of "ratchet" and "drift" after the run: interruption note, the trees
// cleaned and grouped, the count of cycles (what: "ratchet iterations" ...) and the trees saved.
void report_cycle_run(int count, double score, const char* what, bool autoconst, const char* group);
// Stores a tree at trees_in_mem when the buffer has room.
void store_when_room(short* tree);
// Reads "fusefreq N [x R]" after the word: N (3-100, 0 none, -1 after the last cycle only), R rounds.
void read_fusefreq(int* freq, int* rounds);
// Reads a number that must be given and may not exceed max ("Can't do %i ... (max=%i)").
int read_limited(const char* missing, int max, const char* too_many);
// The giveup percentage.
int read_percentage();
// A non-negative real number, or the error.
double read_positive_real(const char* missing, bool zero_allowed);
