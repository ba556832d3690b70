// The packed search data: search numbering, the per-node cells of packed
// fields, the per-character search records, step-matrix cost vectors and
// continuous intervals, and every search buffer allocated with them. All of
// it lives in the arena under schtag and is built by do_full_pack.
#pragma once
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

// Distinct weights of one field size while weight classes are formed.
struct weight_class_list_rec {
    uint16_t* first;       // first listed weight
    uint16_t* end;         // one past the last
    uint32_t* counts;      // fields per listed weight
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

constexpr uint16_t IMPOSSIBLE = 32700;    // cost of a state that cannot be
constexpr double NO_BOUND = 2147483647.0; // a bound that lets everything pass
constexpr double NO_SCORE = 4294967295.0; // a score not yet known

// --- search numbering --------------------------------------------------------------------
inline short* gotopack = nullptr;         // nodz+1: search number of each data node, -1 inactive
inline int hinod = 0;                     // nodes of a binary search tree, 2*ntax-1
inline int trees_are_packed = 0;          // the trees in memory are in search numbering

// --- size classes (tables indexed by class 0..6) -----------------------------------------
inline const int arfldsz[7] = {2, 4, 8, 16, 32, 16, 32};
inline const int arnumflds[7] = {16, 8, 4, 2, 1, 2, 1};
inline const uint32_t armiss[7] = {0x3, 0xf, 0xff, 0xffff, 0xffffffffu, 0xffff, 0xffffffffu};
inline int nc2 = 0;                       // 2-bit fields while packing, then the cell boundary
inline int nc4 = 0;                       // 4-bit fields, then boundary
inline int nc8 = 0;                       // 8-bit fields, then boundary
inline int nc16 = 0;                      // 16-bit Fitch characters
inline int nc32 = 0;                      // 32-bit Fitch characters
inline int ncsan16 = 0;                   // step-matrix characters of at most 16 states
inline int ncsan32 = 0;                   // step-matrix characters with a higher state
inline int* const arpacnc[7] = {&nc2, &nc4, &nc8, &nc16, &nc32, &ncsan16, &ncsan32};
inline int nc2cells = 0;
inline int nc4cells = 0;
inline int nc8cells = 0;
inline int* const arpaccells[3] = {&nc2cells, &nc4cells, &nc8cells};
inline int nc2_64 = 0;                    // the boundaries in 64-bit words (64-bit option)
inline int nc4_64 = 0;
inline int nc8_64 = 0;
inline int have_64bit_cells = 0;          // the 2/4/8-bit regions hold even cell counts
inline downpass_fn packed_downpass = downpass64;  // whole-tree down pass of 64-bit cells, widest the processor runs
inline int type32shift = 0;               // first 32-bit Fitch cell
inline int san16shift = 0;                // first 16-bit step-matrix cell
inline int san32shift = 0;                // first 32-bit step-matrix cell
inline int char_cells = 0;                // cells per node
inline int cell_stride = 0;               // cells between the rows of two nodes (even)

// --- search records ------------------------------------------------------------------------
inline int num_packed_chars = 0;          // records of the 2/4/8-bit fields
inline int non_sankoff_chars = 0;         // first step-matrix record
inline int belowsan = 0;                  // same as non_sankoff_chars
inline int num_sankoff_chars = 0;         // step-matrix characters packed
inline int totnc = 0;                     // records
inline int packed_chars_alloc = 0;        // records allocated (sector slack)
inline int packed_cells_alloc = 0;        // cells allocated per node (sector slack)
inline int mem_slack_for_sectors = 0;     // percentage of extra records and cells; sector settings
inline search_char_rec* indcc = nullptr;  // totnc records
inline int32_t* globwts = nullptr;        // per cell, the weight of its weight class
inline int32_t* tbrbufsteps = nullptr;    // per record, saved step counts
inline int32_t* conttbrbufsteps = nullptr; // per continuous character
inline packed_place_rec* packed_place = nullptr; // per data character, where it was packed

// --- node records --------------------------------------------------------------------------
inline node_sets_rec* pembas = nullptr;   // records as allocated (nodz)
inline node_sets_rec* pem = nullptr;      // working copy (hinod)
inline node_sets16_rec* spem16 = nullptr; // views of the unpacked regions (null when empty)
inline node_sets_rec* xpem32 = nullptr;
inline node_sets16_rec* spemsan16 = nullptr;
inline node_sets_rec* xpemsan32 = nullptr;
inline cost_vectors_rec* costmat = nullptr;   // per node, with step-matrix characters
inline cost_vectors_rec* wkcostmat = nullptr; // working copy
inline cont_node_rec* contmat = nullptr;  // 2*ntax records, with continuous characters
inline cont_search_rec* contcodes = nullptr; // num_cont records

// --- scalars of the packed data ---------------------------------------------------------------
inline int step_lag = 0;                  // steps left out of the cells
inline double continuous_step_lag = 0;    // length of uninformative continuous characters
inline double continuous_length = 0;      // weighted length x1000 of the packed continuous characters
inline int num_cont = 0;                  // packed continuous characters
inline int true_num_cont = 0;             // all active continuous characters
inline int uniform_weights = 0;           // every field weighs 1
inline int store_individual_weights = 0;  // every field has its own weight
inline int have_unpacked = 0;             // unpacked passes must run
inline int have_asymmetric = 0;           // some step matrix is asymmetric
inline int bassteps = 0;                  // offset of the implied-weighting fit tables
inline int nform = 0;                     // informative characters while packing
inline int common_weight = 0;             // weight of the first informative character
inline int weights_multiplied = 0;        // a Fitch-like step matrix had its weight multiplied
inline uint32_t con_cha[32];              // codes of the states of the character being packed
inline pack_form_rec* pack_forms = nullptr;     // while packing (high end)
inline pack_form_rec* pack_forms_end = nullptr;
inline weight_class_list_rec ar_wtclass[3];     // while packing (high end)
inline int artotal_wt_classes[3];
inline int user_wants_ands = 0;           // union/intersection filters asked for; swapping options
inline int use_ordering = 0;              // ordered form of the filters
inline unsigned char sch_ands_on = 0;     // the filters are in force for this search

// --- implied weighting ----------------------------------------------------------------------
inline double* fitdif = nullptr;          // fitf[i+1] - fitf[i]
inline double* xfitf = nullptr;           // constant-weight characters
inline double* xfitdif = nullptr;
inline double* all_zero_fits = nullptr;   // 32 zeros
inline int xdozolf_updated = 0;           // generation of the weighting sets' working copies
inline double indiv_onedim_fit = 0;       // fit of the characters outside sets
inline int prepare_fusing = 0;            // fusoptimize runs
inline int disable_tfusing = 0;           // no room for the fusing tables
inline int32_t* fuse_steps = nullptr;     // the fusing driver's current tables
inline uint16_t** fuse_indsteps = nullptr;
inline double* contfuse_steps = nullptr;
inline int32_t** contfuse_indsteps = nullptr;
inline int32_t* fuse_steps_a = nullptr;
inline int32_t* fuse_steps_b = nullptr;
inline uint16_t** fuse_indsteps_a = nullptr;
inline uint16_t** fuse_indsteps_b = nullptr;
inline double* contfuse_steps_a = nullptr;
inline double* contfuse_steps_b = nullptr;
inline int32_t** contfuse_indsteps_a = nullptr;
inline int32_t** contfuse_indsteps_b = nullptr;

// --- scratch arrays of the search (hinod entries unless noted) ---------------------------------
inline short* cladsz = nullptr;
inline short* rootlist = nullptr;
inline short* deslist = nullptr;
inline short* reoplist = nullptr;
inline short* tnodsize = nullptr;
inline short* bufnodsize = nullptr;
inline good_dest_rec* gooddest = nullptr;
inline short* distoroot = nullptr;
inline short* tmptbuf = nullptr;
inline short* reroot_path = nullptr;     // path scratch of rerooting a clipped subtree
inline short* reroot_other = nullptr;    // the descendants the path nodes keep
inline short* nodsuprt = nullptr;         // nodz
inline short* tmpsuprt = nullptr;         // nodz
inline short* xrandseq = nullptr;         // ntax
inline short* tbuf_ratss = nullptr;
inline short* buf_pinfij = nullptr;
inline uint32_t* nodzx32bits = nullptr;
inline uint64_t* nodzx64bits = nullptr;
inline short* isinclu = nullptr;
inline short* buf_isinclu = nullptr;
inline short* nodzin = nullptr;
inline short* old_isinclu = nullptr;
inline short* nuclulist = nullptr;
inline node_cluster_rec* clusmat = nullptr;
inline int maxclustnum = 0;
inline int clustersize = 15;              // node-cluster size; swapping options, init_clustersize
inline uint32_t** onlymissmat = nullptr;  // per node, all-missing cells (filters)
inline int onlymissmat_size = 0;
inline uint64_t* onlymiss_skip_division = nullptr;
inline uint32_t* and_filter = nullptr;
inline uint32_t* safe_and_filter = nullptr;
inline uint32_t* and_list = nullptr;
inline uint32_t* safe_and_list = nullptr;
inline int32_t* onclip_lendiff = nullptr;
inline int32_t* contclip_lendiff = nullptr;
inline double* onclip_fitdiff = nullptr;
inline double* contclip_fitdiff = nullptr;
inline double* xdozolf_nufit = nullptr;
inline double* xdozolf_contnufit = nullptr;
inline short* asymlist16 = nullptr;
inline short* asymlist32 = nullptr;
inline int numasym16 = 0;
inline int numasym32 = 0;
inline short* cliclalist = nullptr;
inline int32_t* lookdn_cost = nullptr;
inline int32_t* lookup_cost = nullptr;
inline int32_t* presplitsteps = nullptr;
inline int32_t* true_diffp = nullptr;
inline double* true_fitdiffp = nullptr;
inline int32_t* numpistbas = nullptr;
inline int32_t* numpist = nullptr;
inline int32_t* numpistclust = nullptr;
inline int32_t** lookdn_indcost = nullptr;
inline int32_t** lookup_indcost = nullptr;
inline double* root_change_cost = nullptr;
inline double* cluster_root_change_cost = nullptr;
inline int track_asym_indcosts = 0;       // costs of asymmetric characters tracked per node; "costs &"
inline int sectsch_priv_bufsize = 0;      // sector private buffers
inline int use_sectsch_priv_buf = 0;

// --- access helpers ---------------------------------------------------------------------------
// Record of the j-th step-matrix character (0-based, 16-bit ones first).
inline int sankoff_record(int j) { return belowsan + j + (j >= ncsan16 && (ncsan16 & 1) ? 1 : 0); }
// Record of the j-th unpacked Fitch character (16-bit ones first).
inline int fitch_record(int j) { return num_packed_chars + j + (j >= nc16 && (nc16 & 1) ? 1 : 0); }

// --- packing ------------------------------------------------------------------------------------
void schpack();
void do_full_pack(int reuse, int keep_trees);
void pack_trees();
void set_all_charcodes();
int islikefitch(int c);
void check_uninformative_states();
void check_weight_classes();
int process_weight_class(int sizeclass);
void packit(int progress);
void pressem(pack_form_rec* form, int cell, int bit, int record);
int fill_con_cha(uint32_t states, int c, int nfields);
const uint32_t* recode_cstree(const struct charcode_rec* rec);
void final_search_mem();
void set_xpems();
void search_memory_warning();
int basic_steps();
void init_bassteps();
