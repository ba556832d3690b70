// The packed search data: search numbering, the per-node cells of packed
// fields, the per-character search records, step-matrix cost vectors and
// continuous intervals, and every search buffer allocated with them. All of
// it lives in the arena under schtag and is built by do_full_pack.
#pragma once
#include "search/pack/pack_state.h"
#include "kernels/downpass.h"
#include <cstdint>

// Per-node sets: pointers to char_cells 32-bit cells each.
struct node_sets_rec {
    uint32_t* down;        // down-pass sets (terminals: observed states, recoded)
    uint32_t* final;       // final sets (internal nodes)
    uint32_t* down_union;  // union of the children's down sets where they intersect, all states where not
    uint32_t* up;          // branch set: final joined with the ancestor's final
    uint32_t* extra;       // second branch set (asymmetric step matrices)
};

// The same records viewed on the 16-bit fields (two to a cell).
struct node_sets16_rec {
    uint16_t* down;
    uint16_t* final;
    uint16_t* down_union;
    uint16_t* up;
    uint16_t* extra;
};

// Per-node cost vectors of the step-matrix characters: each field points to
// num_sankoff_chars vectors of num_states 16-bit costs.
struct cost_vectors_rec {
    uint16_t** down_costs;
    uint16_t** final_costs;
    uint16_t** branch_costs;
    uint16_t** extra_costs;
};

// Per-node continuous intervals: minimum x1000 in the low half, maximum x1000 in the high half.
struct cont_node_rec {
    uint32_t* down_iv;
    uint32_t* final_iv;
    uint32_t* up_iv;
};

// One packed field (or unpacked character) during a search.
struct search_char_rec {
    int16_t** cost_rows;   // rows of the step matrix (row = from-state)
    int32_t weight;        // weight of this field
    uint8_t asymmetric;    // the step matrix is asymmetric
    uint8_t root_fixed;    // root restricted to the outgroup's states
    int32_t min_steps;     // minimum steps of the field; 0 marks an empty slot
    int32_t set_code;      // 0, 0x10000001 constant weight, 0x30000000+set; step matrices: cost unit
    int32_t steps;         // step counter of the current tree
    int32_t extra_steps;   // steps outside the packed data
    int8_t num_states;     // states of a step-matrix character
    int32_t max_steps;     // maximum steps (per-character concavities)
    double* fit_table;     // the character's own fit table
    double* fitdiff_table; // the character's own fit-increment table
    double k;              // the character's concavity
    double factor;         // equalizing factor
};

// One packed continuous character.
struct cont_search_rec {
    int32_t min_len;       // minimum length x1000
    int32_t weight;        // read as unsigned
    int32_t len;           // length on the current tree x1000
    int32_t extra_len;     // extra length x1000
    int32_t set_code;
    double k;
    double factor;
};

// A pack form: one informative character while the data are packed.
struct pack_form_rec {
    int32_t char_num;
    int32_t size_class;    // 0..6
    int32_t orig_class;    // the class first assigned
    int32_t nfields;       // fields of one copy
    int32_t copies;        // times each field is written
    int32_t form_weight;
    int32_t cost_unit;     // common cost of a Fitch-like step matrix under implied weighting
    int32_t info_states;   // reduced packing of sectors
};

// Where a character went: its first field, class and fields (kept for checks
// of the packing; -1 cell for a character left out of the cells).
struct packed_place_rec {
    int32_t cell;
    int32_t bit;
    int32_t record;
    int32_t size_class;
    int32_t nfields;
    int32_t copies;
};

// One acceptable destination of a clipped subtree.
struct good_dest_rec {
    double score;
    double est_score;
    double land_up;
    double land_dn;
    int32_t dest;          // -1 when dropped
};

// One node cluster of TBR swapping.
struct node_cluster_rec {
    uint32_t* union_cells;
    uint32_t* saved_union;
    uint32_t* isect_cells;
    uint32_t* saved_isect;
    uint8_t* isect_exact;
    uint8_t* isect_exact16;
    uint8_t* isect_exact32;
    uint8_t* union_exact;
    uint8_t* union_exact16;
    uint8_t* union_exact32;
    int32_t and_first;
    int32_t and_last;
    uint32_t* skip_cells;
    uint16_t** san_vectors;
    uint16_t** saved_san_vectors;
    int16_t n_dest;
    int16_t n_root;
    int16_t* members;
    int16_t* root_members;
    uint32_t* cont_ivs;
    uint32_t* saved_cont_ivs;
    int32_t changed;
    int32_t first_changed;
    int32_t last_changed;
};

// Records and cells reserved beyond the full data for a sector's reduced
// data under plain weights: a partial cell in each of the three bit-packed
// classes, doubled by 64-bit rounding (2 x (16 + 8 + 4) records, 6 cells),
// and a half-used 16-bit cell.
constexpr int SECTOR_SPARE_RECORDS = 57;
constexpr int SECTOR_SPARE_CELLS = 7;
constexpr uint16_t IMPOSSIBLE = 32700;    // cost of a state that cannot be
constexpr double NO_BOUND = 2147483647.0; // a bound that lets everything pass
constexpr double NO_SCORE = 4294967295.0; // a score not yet known

// --- size classes (tables indexed by class 0..6) -----------------------------------------
inline const int arfldsz[7] = {2, 4, 8, 16, 32, 16, 32};
inline const int arnumflds[7] = {16, 8, 4, 2, 1, 2, 1};
inline const uint32_t armiss[7] = {0x3, 0xf, 0xff, 0xffff, 0xffffffffu, 0xffff, 0xffffffffu};
inline int* const arpacnc[7] = {&nc2, &nc4, &nc8, &nc16, &nc32, &ncsan16, &ncsan32};
inline int* const arpaccells[3] = {&nc2cells, &nc4cells, &nc8cells};

// --- access helpers ---------------------------------------------------------------------------
// Record of the j-th step-matrix character (0-based, 16-bit ones first).
inline int sankoff_record(int j) { return non_sankoff_chars + j + (j >= ncsan16 && (ncsan16 & 1) ? 1 : 0); }
// Whether the fit of search record i counts. A Fitch record without minimum
// steps is an empty field. A step-matrix character may have none (polymorphic
// cells can make a tree without changes possible in principle) and still cost
// steps on every tree, which the insertion and clip fits count: each of its
// records counts, but the one left empty after an odd number of 16-bit ones.
inline bool record_counts(int i)
{
    if (i < non_sankoff_chars) return indcc[i].min_steps != 0;
    int k = i - non_sankoff_chars, pad = ncsan16 & 1;
    if (k < ncsan16) return true;
    return k - ncsan16 >= pad && k - pad < ncsan16 + ncsan32;
}
// Record of the j-th unpacked Fitch character (16-bit ones first).
inline int fitch_record(int j) { return num_packed_chars + j + (j >= nc16 && (nc16 & 1) ? 1 : 0); }

// --- packing ------------------------------------------------------------------------------------
// Packs the data for a search when they are not packed, and the trees in
// memory into search numbering (with_trees false: the data only).
void schpack(bool with_trees = true);
void do_full_pack(int reuse, int keep_trees);
// The ambiguous collapsing rule and rule 3 keep a branch that some most
// parsimonious reconstruction changes, and a state found in one taxon only,
// or a character that costs the same on every tree, may be changed there:
// the pack made for those rules keeps such characters and states in the cells
// (pack_keeps_all_states), any other pack leaves them out (rule 1 asks for a
// change in every reconstruction, which they never force on an inner
// branch). True when the data packed outside sectors were packed for the
// other kind of rule than the one in force, and must be packed again.
bool pack_is_stale_for_collapsing();
// The 64-bit layout of the cells, for the full data and the reduced data of
// sectors alike: with uniform weights and 64-bit words allowed ("bbreak:
// xbits"), every size class takes an even number of cells (the last one of
// all-missing padding where needed), so that two cells read as one 64-bit
// word; the field counts follow the rounded cells.
void choose_64bit_layout();
// Once the cells are written: the ends of the 2-, 4- and 8-bit regions in
// cells and, with the 64-bit layout, in 64-bit words, and the first cell of
// each unpacked kind; a common weight other than 1 goes into every field's
// own weight.
void set_cell_boundaries();
void pack_trees();
int islikefitch(int c);
void check_uninformative_states();
// Entry v of character c without the states that check_uninformative_states
// took out of the packing (MISSING when nothing is left), and the unweighted
// steps those states cost on every tree.
uint32_t uninformative_reduced(int c, uint32_t v, int* steps);
void check_weight_classes();
// Lays the forms of the 2-, 4- and 8-bit classes out by weight classes (a field
// repeated for its weight; at most nforms weights in each) and counts their
// cells; true when that costs too much: the plain layout, each field once with
// its weight stored apart, would need under two thirds of the cells.
bool weight_classes_too_costly(int nforms);
int process_weight_class(int sizeclass);
void packit(int progress);
void pressem(pack_form_rec* form, int cell, int bit, int record);
using press_fn = void (*)(pack_form_rec* form, int cell, int bit, int record);
void write_forms(int progress, press_fn press);
void count_unweighted_cells();
int fill_con_cha(uint32_t states, int c, int nfields);
void final_search_mem();
void set_xpems();
void search_memory_warning();
void get_sectsch_priv_buf();  // node records and counters for sectors kept apart (sectsch_priv_bufsize)
void init_bassteps();
