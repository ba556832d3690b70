// Landmark characters: configurations of 2-D or 3-D points read with the data
// (landdata.cpp), packed into one record per point (landpack.cpp), optimized
// on a tree over grids of candidate positions refined by Fermat points
// (landopt.cpp, fermat.cpp), scored with minima and maxima (landscore.cpp),
// and set and reported with "lmark" (lmark.cpp).
#pragma once
#include "data/scopes.h"
#include "landmarks/land_state.h"
#include <cstdint>
#include <cstdio>
#include <vector>

void landmarks_startup();

// --- the landmark matrix (landdata.cpp) ---------------------------------------------------
// Reads the rest of one taxon's row of a landmark block: the configurations
// of characters chr, chr+1, ... of dimension dim; rowinblock is 1 for the row
// that defines the block's configurations. Returns the character after the
// last configuration read.
int read_landchars(int chr, int dim, int taxon, int rowinblock);
void reset_land_matrix();            // checks and lays out the landmark matrix after reading
// Refuses an observed point of the taxon (point of character chr) whose x
// would read as the mark of a missing point; doing, when given, says what
// would have made it.
void check_land_x(double x, int taxon, int chr, int point, const char* doing);
int land_character(int j);           // the matrix character of landmark number j
void erase_landmatrix();             // forgets the landmark data
void clear_landmark_input();         // after an error: drops landmark data being read
int get_a_config();                  // matrix character of a configuration named in the input
int get_a_land(int chr);             // a landmark of configuration chr named in the input
char** named_single_landlist(const scope_flags_rec* selection);
// Writes characters first..end-1 as landmark blocks of the matrix text; mode
// '!' a selection (characters, nodes, points; each may be null), '-' the
// active items, anything else all.
void display_block_of_landmarks(int first, int end, int mode, const scope_flags_rec* charsel,
                                const scope_flags_rec* nodesel, const signed char* pointsel);
void display_htu_landmarks(const short* tree, int firstpoint, int npoints);
// The same for the positions of several optimizations of one landmark:
// copy k holds the internal nodes from nt up (only node nodito when that is
// set) at positions[k * span], span being the number of nodes kept.
void display_htu_copies(const short* tree, const land_xyz* positions, int copies, int dims);

// --- packing (landpack.cpp) ----------------------------------------------------------------
void landpack();
void loc_landpack(int j, const land_config_rec* copy);   // one configuration from a working copy (one cell per taxon)
void must_re_search_lands_error(int i);
// The minima of the points of character c (user minima, else the largest
// Steiner triplet) and their sum in its contmin, when not yet computed for
// the packed records: the packing computes them only under implied
// weighting, and a memory built without it may serve it later.
void land_minima(int c);
void land_minima_of_all();
// The landmark random generator: t < 0 the generator of single trees
// (landrandseed); worker threads keep seeds of their own.
void landrandinit(int t);

// --- scores (landopt.cpp, landscore.cpp) ----------------------------------------------------
double optlandconfig(const short* tree, int c);   // the configuration's score, also in its fit and contlen
void nopolyinroot();                              // refuses a tree (after mkoptlist) whose root is a polytomy
void nopolyinroot(const short* tree);             // the same from the tree's ancestors, before any mkoptlist
double lmarkscore_all(int tree);
double lmarkscore_choice(int tree, int land, int first, int end);
double size_largest_triplet(landpoint_rec& rec);
double size_largest_triplet_unpacked(int land, int point);
double return_one_land_min(int chr, int point);         // unscaled, as implied weighting counts it
double return_one_land_min_scaled(int chr, int point);  // on the scale of the length
double return_one_land_max(int chr, int point);         // on the scale of the length
int is_land_branch_sup(int node, int anc);
// The activity and weight of every character, implied weighting and the
// counts derived from them come back as they were however the holder's scope
// ends (restore() earlier); the optimization and search memories built
// meanwhile are released.
struct characters_back {
    std::vector<uint8_t> active;
    std::vector<int> weight;
    unsigned char weighting = 0;
    int landmarks = 0, continuous = 0;
    unsigned char sankoff = 0;
    bool restored = false;
    characters_back();
    ~characters_back() { restore(); }
    void landmarks_only();   // only the landmark configurations active, each of weight 1
    void restore();
};

// --- the command (lmark.cpp) -----------------------------------------------------------------
void lmarkcom();

// --- the error margin of searches (landerr.cpp) ---------------------------------------------
void set_late_plandsch_errmarg();
void calculate_curlanderror(int report, int which);
