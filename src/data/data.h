// The data set: counts, the matrix of state sets in 1-, 2- or 4-byte cells,
// one settings record per character, taxon activity and names, the per-node
// scratch arrays sized with the data, and the group words of taxa and
// characters. Everything lives in the arena under datonlytag / datatag.
#pragma once
#include "data/data_state.h"
#include "shell/errors.h"
#include <cstdint>
#include <cstdio>
#include <vector>

// One record per character: settings, derived values and the step matrix.
struct charcode_rec {
    uint32_t present;      // states present among the counted taxa
    uint32_t shared;       // states present in two or more counted taxa
    uint32_t mincost;      // smallest off-diagonal cost of the step matrix
    int32_t maxsteps;      // steps on the bush
    int32_t haspoly;       // some counted taxon is polymorphic
    int32_t minsteps;      // fewest steps on any tree
    int32_t weight;        // 1 to 1000
    int32_t usermin;       // user-given minimum, 0 none
    int32_t steps;         // steps on the current tree
    double fit;            // implied-weighting fit on the current tree
    double contlen;        // continuous length on the current tree
    double contmin;        // continuous minimum length
    double contmax;        // continuous maximum length (discrete: user maximum state)
    int16_t nstates;       // highest state present + 1
    int16_t allstates;     // highest state over all taxa + 1
    uint8_t type;          // 1 numeric, 2 DNA, 4 protein, 8 continuous, 16 landmark; 0 unknown
    uint8_t cont;          // continuous
    uint8_t active;
    uint8_t additive;
    uint8_t sankoff;       // uses its step matrix
    uint8_t cstree;        // states form a character-state tree
    uint8_t asym;          // step matrix asymmetric
    uint8_t informative;   // maxsteps differs from minsteps
    uint8_t ancfixed;      // root takes the states of row 0
    uint8_t fewstates;     // one or two states present
    uint8_t recompute;     // derived values out of date
    uint8_t permuted;      // states were permuted
    int32_t extra;         // extra ("internal") steps
    uint8_t packed;        // set by the search packer
    uint8_t constant;      // set by the search packer
    int16_t block;         // block number from 1; 0 without blocks
    int16_t** costs;       // maxstate rows of maxstate costs (row = from-state); null without allow_sankoff
};

// The "ckeep" snapshot of one character: the settings that "ccode !" puts
// back. Its costs are kept apart, and only when they are not the default ones
// (kept_cost_chars), so that the snapshot takes no second set of matrices.
struct kept_ccode_rec {
    int32_t weight;
    int32_t extra;
    uint8_t active;
    uint8_t additive;
    uint8_t sankoff;
    uint8_t cstree;
    uint8_t ancfixed;
};

// How a rescaled continuous character converts back to its input scale.
struct cont_scale_rec {
    double factor;
    double shift;
    double logfactor;
    double logshift;
};

// Data types (bits of types_read and values of charcode_rec::type).
constexpr int NUMERIC_TYPE = 1;
constexpr int DNA_TYPE = 2;
constexpr int PROTEIN_TYPE = 4;
constexpr int CONTINUOUS_TYPE = 8;
constexpr int LANDMARK_TYPE = 16;

constexpr int MAX_TAXA = 16383;
constexpr uint32_t CONT_MISSING = 0xffff0000u;   // continuous '?'
constexpr uint32_t CONT_UNKNOWN = 0xfffe0000u;   // continuous '*'

// --- cells ----------------------------------------------------------------------------
// The cell of taxon t, character c in the current width.
inline uint32_t cellof(int t, int c)
{
    if (celldim == 1) return matrix1[t][c];
    if (celldim == 2) return matrix[t][c];
    return matrix4[t][c];
}
inline void setcell(int t, int c, uint32_t v)
{
    if (celldim == 1) matrix1[t][c] = static_cast<uint8_t>(v);
    else if (celldim == 2) matrix[t][c] = static_cast<uint16_t>(v);
    else matrix4[t][c] = v;
}
// A continuous cell is missing when its high half is 0xffff.
inline bool cont_missing(uint32_t cell) { return (cell >> 16) == 0xffff; }
// The lowest and the highest state of a non-empty set of states.
inline int lowest_state(uint32_t s) { return __builtin_ctz(s); }
inline int highest_state(uint32_t s) { return 31 - __builtin_clz(s); }
// The taxa that derived values count: all, or the active ones.
inline bool counted_taxon(int t) { return !check_only_active_taxa || taxact[t]; }
// Character c is a landmark configuration: landmark data were read and c
// holds one of their configurations.
inline bool is_configuration(int c) { return landnc && goestoland && goestoland[c] >= 0; }

// --- the data set -----------------------------------------------------------------------
// Refuses a data set of nt taxa by nc characters that can never be held
// (more than 16383 taxa, or a matrix the arena cannot hand out), before any
// size is computed from the two counts; every reader calls it before datamem.
void check_data_limits();
uint64_t datasize();
void data_startup();
void gimetax(int t);
void isatax(long n);                      // "Must give taxon number", "Taxon number N ?"
void isachar(long n);                     // the same for characters
void datamem();
// Zeroed low-end memory that lives with the data set, for datamem and the
// layers that lay out their own arrays then (on_data_memory); a request beyond
// what the arena hands out at once is the arena's own out-of-ram error.
void* data_block(uint64_t bytes);
template <class T> T* data_array(uint64_t count) { return static_cast<T*>(data_block(count * sizeof(T))); }
// The tree store sets the taxonomy of a data set read from a matrix file.
extern void (*set_new_taxonomy)();
// Landmark configurations are read, shown, exported and erased by the landmark
// subsystem, which sets these from its start-up routine: read_landmarks reads
// the configurations of taxa first.. of a block of landmark characters of the
// given dimension (the characters read so far), reset_landmarks lays out a
// matrix just read, erase_landmarks drops the configurations (with or without
// data), show_landmarks writes a block of landmark characters as "xread" does,
// check_landmark_export refuses an export it cannot write before the file is
// opened, and export_landmarks writes a TPS file (closing it itself first on
// an error).
extern int (*read_landmarks)(int first, int dimension, int taxon, int taxa_read);
extern void (*reset_landmarks)();
extern void (*erase_landmarks)();
extern void (*show_landmarks)(int first, int end, int form, const signed char* characters, const signed char* taxa,
                              const signed char* points);
// For the saving forms: landmark_weightless tells a configuration all of whose
// points have user weight 0 (left out of active-only saves);
// select_landmark_points marks in points (allocated on the first call, null
// before) the points of the configurations selected in characters: those of
// the list that follows in the input ('<' already read, up to '>') or, without
// a list, all of them.
extern bool (*landmark_weightless)(int c);
extern signed char* (*select_landmark_points)(const signed char* characters, signed char* points, bool list);
extern void (*check_landmark_export)();
// A change of the active taxa: landmark minima found by searches must be found again.
extern void (*landmark_taxa_changed)();
extern void (*export_landmarks)(FILE* file);
// The data set of nt taxa by nc characters that a reader fills next: sized
// (the arena grown first when allowed), allocated and given the default
// character records of the type; the high-end mark to give back once read.
char* start_data_set(int type);
// A character's cost matrix as every reader leaves it (maxstate by maxstate:
// 1 off the diagonal, 0 on it), and the test for it.
void default_costs(int16_t** costs);
bool has_default_costs(int16_t* const* costs);
void erase_data();
void xwipecom();
void finish_data_set(bool taxonomy = true); // the fixed finishing order after a matrix is filled
void clear_data_pointers();               // forget a half-built data set
void drop_partial_data();                 // a failed reading holds no data set afterwards
// Every character record as a new matrix leaves it (of the given type).
void default_char_records(int type);
char* taxname_out(int t);                 // the name as output shows it (max_namesize_on_output)
void default_group_names();               // "Group_%i" for every tree, taxon and character group
void set_charcodes();
void set_all_charcodes();
void set_one_charcode(int c);
// Character c's record with its derived values counted afresh, over all
// taxa or the active ones only; the records themselves are left as they are.
charcode_rec recomputed_charcode(int c, bool active_only = false);
// The character records (only c's when c >= 0) and whether they are up to
// date, as they are when made, put back when it goes: a query that counts the
// taxa its own way (the active ones only, or all when the records hold
// another count) leaves the records that the optimization memory was built
// from as it found them.
struct charcodes_kept {
    const charcode_rec* base;
    std::vector<charcode_rec> records;
    int first, tag, epoch;
    explicit charcodes_kept(int c = -1);
    ~charcodes_kept();
    charcodes_kept(const charcodes_kept&) = delete;
    charcodes_kept& operator=(const charcodes_kept&) = delete;
};
void do_sets(int c);
void hidechars(int c);                    // only character c active, the activity saved until unhide
void unhide();
