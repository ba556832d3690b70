// Declarations of the data model, the tree store and the weighting settings
// that the search engine reads, kept here only until those subsystems land;
// then this file goes and their own headers take its place.
#pragma once
#include "data/data.h"
#include "optim/weights.h"
#include "trees/treebuf.h"
#include <cstdint>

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

constexpr int LANDMARK_TYPE = 16;

// --- data model (pending) ------------------------------------------------------------------
inline int nodz = 0;                      // node slots per tree array, 2*nt-1
inline int realntax = 0;                  // nt when the data were read
inline int ntax = 0;                      // the same; lowered for reduced data
inline int outgroup = 0;                  // outgroup taxon; 0 after reading
inline int num_continuous_chars = 0;      // one past the last active continuous character
inline int actlandnc = 0;                 // 1 when a landmark character is active
inline unsigned char* taxact = nullptr;   // nodz bytes, 1 = active
inline uint8_t** matrix1 = nullptr;       // row pointers, 1-byte view
inline uint16_t** matrix = nullptr;       // row pointers, 2-byte view
inline uint32_t** matrix4 = nullptr;      // row pointers, 4-byte view
inline charcode_rec* charcodes = nullptr; // nc records
inline uint32_t* uninf_states = nullptr;  // nc
inline int16_t* lef = nullptr;            // nodz each, tree scratch
inline int16_t* rig = nullptr;
inline int16_t* anx = nullptr;
inline int16_t* sis = nullptr;
inline int16_t* nodfork = nullptr;
inline int16_t* waglist = nullptr;
inline int16_t* nodlist = nullptr;
inline int16_t* ladd = nullptr;
inline int16_t* htulist = nullptr;
inline int16_t* bufprvtree = nullptr;

inline uint32_t cellof(int t, int c)
{
    if (celldim == 1) return matrix1[t][c];
    if (celldim == 2) return matrix[t][c];
    return matrix4[t][c];
}
void set_charcodes();

// --- tree buffer (pending) -----------------------------------------------------------------
struct treechk_rec {
    double score;                         // filled by the move checker of the searches
    short* tree;                          // the slot's tree row
    treechk_rec* next;                    // next record in the same hash bucket
    treechk_rec* prev;                    // previous record in the bucket
    int bucket;                           // hash bucket, 0-127
};
constexpr int TREECHK_BUCKETS = 128;
inline short** mem_tree = nullptr;        // per slot its tree row
inline treechk_rec* treechk = nullptr;    // per slot its duplicate-check record
inline treechk_rec* treechklist = nullptr; // heads of the 128 hash buckets

// --- weighting (pending) -------------------------------------------------------------------
struct weighting_set_rec {
    uint32_t set_weight;          // summed weight N of the set's characters
    uint32_t weighted_range;      // summed (maximum - minimum steps) x weight
    double* user_fit_table;       // the set's table under a user weighting function
    double base_homoplasy;        // homoplasy outside the packed characters, full data
    double preclip_homoplasy;     // the set on the unclipped tree
    double preclip_score;
    double sector_base_homoplasy; // homoplasy outside a sector's reduced data
    double set_homoplasy;         // the set on the current tree
    double set_score;
    double check_homoplasy;       // working copies of one check
    double check_score;
    double set_k;                 // per-character concavities
    double set_factor;
    int32_t checker_stamp;        // xdozolf_updated when the working copies were opened
};
inline double* fitf = nullptr;            // fit tables of the searches (with bassteps offset)
inline int globmaxh = 0;                  // entries of each fit table
inline double* userdef_fitf = nullptr;    // user fit table
inline int userdef_fit_size = 0;
inline int xdozolf_stat = 0;              // extended implied weighting on
inline double xdozolf_eqsteps = 0;
inline double xdozolf_user_factor = 1.0;
inline double xdozolf_factor = 0;         // cost of one step of a constant-weight character
inline int* xdozolf_fixwt_user = nullptr; // per character: constant weight
inline int* xdozolf_isinset_user = nullptr; // per character: user's weighting set, -1 none
inline int* xdozolf_isinset_true = nullptr; // per character: set in force, -1 none
inline int* xdozolf_matchsets = nullptr;  // per user set: its set in force, -1 none
inline weighting_set_rec* xdozolf_setlist = nullptr;
inline int xdozolf_numsets = 0;
inline int xdozolf_numpacksets = 0;       // sets in force in the packed data
inline int xdozolf_non_landsets = 0;
inline double* multik_userk = nullptr;    // per character k, negative = use K
inline unsigned char doautowt = 0;        // self-weighting on (never switched on yet)
inline int slave_running_a_sector = 0;    // this slave analyses a sector's reduced data

void check_validity_of_weighting_func();
void warn_about_all_wts_constant();
void find_number_of_active_sets();
void multik_check_set_coherence();
void calculate_all_kas();
void multik_fitalloc(double** table, int c, double** difftable);
void multiset_fitalloc();
void set_all_wtsets_to_zero();

// --- progress line (pending) ---------------------------------------------------------------
void dildit(int done, int total, const char* message);
void erdil();
