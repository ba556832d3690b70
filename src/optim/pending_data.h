// The parts of the data model and of the tree arrays that optimization reads,
// declared here until the data reader and the tree store land; then this file
// goes and the real headers take its place.
#pragma once
#include "data/data.h"
#include <cstdint>

struct charcode_rec {
    uint32_t present;      // states present among the counted taxa
    uint32_t shared;       // states present in two or more counted taxa
    uint32_t mincost;      // smallest off-diagonal cost of the step matrix
    int32_t maxsteps;
    int32_t haspoly;
    int32_t minsteps;
    int32_t weight;
    int32_t usermin;
    int32_t steps;         // steps on the current tree
    double fit;            // fit on the current tree
    double contlen;        // continuous length on the current tree
    double contmin;
    double contmax;
    int16_t nstates;       // highest state present + 1
    int16_t allstates;
    uint8_t type;          // 1 numeric, 2 DNA, 4 protein, 8 continuous, 16 landmark
    uint8_t cont;
    uint8_t active;
    uint8_t additive;
    uint8_t sankoff;
    uint8_t cstree;
    uint8_t asym;
    uint8_t informative;
    uint8_t ancfixed;
    uint8_t fewstates;
    uint8_t recompute;
    uint8_t permuted;
    int32_t extra;
    uint8_t packed;        // light-packed
    uint8_t constant;
    int16_t block;
    int16_t* costs;        // maxstate x maxstate, row = from-state
};

// --- data model (pending) ----------------------------------------------------------------
inline int nodz = 0;                      // node slots of a tree array, 2*nt-1
inline int ntax = 0;                      // taxa of the (possibly reduced) data
inline int realntax = 0;
inline int realnt = 0;
inline charcode_rec* charcodes = nullptr; // one record per character
inline uint8_t** matrix1 = nullptr;       // rows of 1-byte cells (nodz rows)
inline uint16_t** matrix = nullptr;       // the same rows as 2-byte cells
inline uint32_t** matrix4 = nullptr;      // the same rows as 4-byte cells
inline uint8_t* ancstates1 = nullptr;     // the outgroup's row
inline uint16_t* ancstates = nullptr;
inline uint32_t* ancstates4 = nullptr;
inline unsigned char* taxact = nullptr;   // per node, 1 = taxon active
inline int num_continuous_chars = 0;      // continuous characters come first
inline int landnc = 0;                    // landmark characters
inline int actlandnc = 0;                 // some landmark character is active
inline unsigned char have_sankoff = 0;    // some character uses a step matrix
inline unsigned char use_charnames = 0;   // "cnames"
inline int hidden_chars = 0;              // activity saved by hidechars

inline int charcost(const charcode_rec& r, int from, int to) { return r.costs[from * maxstate + to]; }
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
void copystates(int c, uint32_t cell, char* buffer);
void writechar(int c);
void writestates(int c, int node);
inline bool is_recoded_complex(const charcode_rec&) { return false; }

void set_charcodes();
void hidechars(int c);

// --- tree arrays (pending) -----------------------------------------------------------------
inline short* anx = nullptr;
inline short* lef = nullptr;
inline short* rig = nullptr;
inline short* sis = nullptr;
inline short* nodfork = nullptr;
inline short* nodlist = nullptr;
inline short* waglist = nullptr;

int mkoptlist(short* list, const short* tree);
void delnodz(short* tree, const short* marks);
void reset_nodz(short* tree, int32_t* values);
inline short** mem_tree = nullptr;        // the tree buffer, maxtrees slots of nodz entries
short* gettre(int index);
int mklist(short* list, const short* tree, int lowest, int start);

// --- shell services (pending) ----------------------------------------------------------------
using scope_flags_rec = signed char;
int read_scope(scope_flags_rec* flags, int from, int to, const char* kind, char** names);
inline char tabletitle[256];
inline int table_precision = 5;
int printable_default(int first, int end, int* values);
int printable_default_floats(int first, int end, double* values);
inline int (*printable)(int first, int end, int* values) = printable_default;
inline int (*printable_floats)(int first, int end, double* values) = printable_default_floats;

// --- diagrams (pending) ----------------------------------------------------------------------
inline char** nodmsg = nullptr;
inline char treetitle[256];
inline int new_line_for_tags = 0;
int drawtree(const short* tree, int node);
int alt_drawtree(const short* tree, int node);
void tplotmem();
