// The data set: counts, the matrix of state sets in 1-, 2- or 4-byte cells,
// one settings record per character, taxon activity and names, the per-node
// scratch arrays sized with the data, and the group words of taxa and
// characters. Everything lives in the arena under datonlytag / datatag.
#pragma once
#include "shell/errors.h"
#include <cstdint>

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

// --- data state ------------------------------------------------------------------------
inline int nt = 0;                        // taxa; set by a matrix source
inline int nc = 0;                        // characters; set by a matrix source
inline int nodz = 0;                      // node slots per tree array, 2*nt-1
inline int root = 0;                      // highest node number, 2*nt-2
inline int realnt = 0;                    // nt when the data were read; lowered for reduced data
inline int realntax = 0;                  // taxa of a search on the full data (set by packing)
inline int ntax = 0;                      // taxa in search numbering (fewer on reduced data)
inline int outgroup = 0;                  // outgroup taxon; 0 after reading
inline int celldim = 2;                   // bytes of a matrix cell (1, 2 or 4); "nstates"
inline int maxstate = 16;                 // states a cell holds, 8*celldim; "nstates"
inline uint32_t MISSING = 0xffff;         // all bits of a cell; set with the input table
inline int data_type = 1;                 // type of the block being read; the last one stays
inline uint32_t types_read = 0;           // data types present in the matrix
inline int num_continuous_chars = 0;      // one past the last active continuous character
inline int landnc = 0;                    // landmark characters
inline int actlandnc = 0;                 // 1 when a landmark character is active
inline unsigned char have_sankoff = 0;    // some character uses its step matrix
inline int nblocks = 0;                   // data blocks; 0 for a matrix without blocks
inline char dataname[160];                // title of the data set (file read)
inline int ccodetag = 0;                  // 0: derived values must be recomputed
inline int datatag = 0;                   // lock of data, tree buffer and groups
inline int datonlytag = 0;                // lock of the data only
inline int cnamestag = 0;                 // lock of character and state names
inline int allow_sankoff = 1;             // characters carry cost matrices; "costs"
inline int use_exact_mincalc = 1;         // exact minima of non-additive characters; "nstates"
inline int read_gaps_as_missing = 1;      // '-' in DNA and proteins is missing; "nstates", "&[gaps]"
inline int display_in_original_scale = 0; // continuous values shown in input scale; "nstates"
inline int hidden_chars = 0;              // hidechars saved the activity
inline int blocknames_from_matrix = 0;    // block names were read with the matrix
inline int outing_data = 0;               // copystates formats a cell for saving
inline int user_maxstate = 0;             // user maximum states applied; "usminmax"
inline int sankoff_warned = 0;            // the approximate-minimum warning was given
inline int datisperm = 0;                 // states were permuted
inline int reading_a_new_data_set = 0;    // datamem runs for a new data set

// Arrays of the data set (null without data).
inline char* hicname = nullptr;           // one past the names block (with cnamestag)
inline char** taxname = nullptr;          // nodz entries; names of Namesize bytes for taxa
inline char** saved_taxname = nullptr;    // the array taxname had when allocated
inline unsigned char* taxact = nullptr;   // nodz bytes, 1 = active
inline unsigned char* taxisperm = nullptr; // nodz bytes, taxa changed by the last permutation
inline uint8_t** matrix1 = nullptr;       // row pointers, 1-byte view (nodz entries)
inline uint16_t** matrix = nullptr;       // row pointers, 2-byte view
inline uint32_t** matrix4 = nullptr;      // row pointers, 4-byte view
inline uint8_t* ancstates1 = nullptr;     // row 0: ancestral states
inline uint16_t* ancstates = nullptr;
inline uint32_t* ancstates4 = nullptr;
inline charcode_rec* charcodes = nullptr; // nc records
inline charcode_rec* oldccodes = nullptr; // nc records: the "ckeep" snapshot
inline cont_scale_rec* cont_scale_back = nullptr; // per character; null without rescaling records
inline char** blockname = nullptr;        // nblocks+1 names ("all" first), or null
inline char*** statenames = nullptr;      // per character state names, or null
inline char** charnames = nullptr;        // per character, or null
inline unsigned char use_charnames = 0;   // character lists show names; "cnames ="
inline double* ref_steps = nullptr;       // nc
inline double* ref_fit = nullptr;         // nc
inline uint32_t* uninf_states = nullptr;  // nc
inline int16_t* charscopelist = nullptr;  // nc
inline int16_t* taxscopelist = nullptr;   // nodz
inline int16_t* drawat = nullptr;         // nt
inline int16_t* bufprvtree = nullptr;     // nodz each, tree scratch
inline int16_t* lef = nullptr;
inline int16_t* rig = nullptr;
inline int16_t* anx = nullptr;
inline int16_t* sis = nullptr;
inline int16_t* issupp = nullptr;
inline int16_t* nodfork = nullptr;
inline int16_t* waglist = nullptr;
inline int16_t* nodlist = nullptr;
inline int16_t* ladd = nullptr;
inline int16_t* htulist = nullptr;
inline int16_t* taxnum = nullptr;
inline int16_t* lineof = nullptr;
inline int16_t* doat = nullptr;
inline int16_t* tmpspace = nullptr;
// nodz+1: data node of each search node, filled when the data are packed. It
// lives with the data, not with the search memory, so that the trees of an
// ended search go back to data numbering whatever the search released.
inline int16_t* backfrompack = nullptr;
inline int32_t* branchlen = nullptr;      // nodz
inline char** nodmsg = nullptr;           // nodz texts of 2*Namesize bytes
inline char** saved_nodmsg = nullptr;     // the array nodmsg had when allocated
inline uint32_t* san_state_coex = nullptr; // maxstate words while minima are computed

// Taxon and character groups (32 of each).
inline uint32_t* taxgroup = nullptr;      // per taxon, bit g = member of group g
inline uint32_t* chargroup = nullptr;     // per character
inline char** taxgroupname = nullptr;     // 32 names of Namesize bytes
inline char** chargroupname = nullptr;    // 32 names of Namesize bytes
inline uint32_t taxgroupdef = 0;          // defined taxon groups
inline uint32_t chargroupdef = 0;         // defined character groups
inline unsigned char defstepmat[32];      // defined step matrices of the library (whole run)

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
// The taxa that derived values count: all, or the active ones.
inline bool counted_taxon(int t) { return !check_only_active_taxa || taxact[t]; }

// --- the data set -----------------------------------------------------------------------
uint64_t datasize();
void datamem();
// The data set of nt taxa by nc characters that a reader fills next: sized
// (the arena grown first when allowed), allocated and given the default
// character records of the type; the high-end mark to give back once read.
char* start_data_set(int type);
void erase_data();
void xwipecom();
void finish_data_set(bool taxonomy = true); // the fixed finishing order after a matrix is filled
void clear_data_pointers();               // forget a half-built data set
void drop_partial_data();                 // a failed reading holds no data set afterwards
// Every character record as a new matrix leaves it (of the given type).
void default_char_records(int type);
void set_charcodes();
void set_one_charcode(int c);
void do_sets(int c);
void hidechars(int c);
void unhide();
void writembytes(uint64_t bytes, int pad);
