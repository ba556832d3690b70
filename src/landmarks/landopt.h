// Optimization of one landmark point on one tree: what the passes read of
// the tree, the working buffers of one optimizer, and the passes themselves.
// The passes touch only the record, the tree view and the work area handed
// to them (and read the settings of "lmark"), so several optimizers can run
// at once, each with its own work area, on records of their own.
#pragma once
#include "landmarks/land_state.h"
#include "shell/arena.h"
#include <cstdint>

// The tree as the passes see it. Nodes 0 to ntax-1 are terminals, ntax is the
// root and anc[ntax] is one past the highest node in use; lef and sis give each
// node's first descendant and next sister (negative for none); nodlist holds
// the nint internal nodes in use, root first, every node before its internal
// descendants. order, when given, lists the terminals in the order of their
// data numbers (a search renumbers them), the order in which the passes
// meet them wherever the taxon numbers would decide.
struct land_tree {
    const short* anc;
    const short* lef;
    const short* sis;
    const short* nodlist;
    int nint;
    int ntax;
    const short* order = nullptr;
};

// The buffers of one optimizer and the values of the point it is optimizing.
// Rows of the per-internal-node arrays are indexed by node - ntax.
struct land_work {
    int G = 0;                      // candidates a node row holds
    int nested = 0;                 // points of a refinement grid
    int ntax = 0;
    double* gsank = nullptr;        // per internal node: cost of each candidate
    int* optisinanc = nullptr;      // per internal node: the chosen candidate
    int* optcelllist = nullptr;     // candidates tied for the choice
    int* trsfcelllist = nullptr;    // scratch of the ambiguity criteria
    double* endcellcosts = nullptr; // costs of the candidates of one node
    land_xyz* candpos = nullptr;    // positions of the candidates of the point
    land_xyz* bestartpoints = nullptr;   // per internal node: best positions while shaking
    land_xyz* ltmpgrid = nullptr;   // per internal node: its refinement grid
    double* ltmpsank = nullptr;     // per internal node: costs on the refinement grid
    land_cellbox* clademaxs = nullptr;   // per node (skipping cells)
    double* gtcosts = nullptr;      // low-memory mode: the candidate distances of the point
    unsigned char* ischgd = nullptr;     // per node: marks of the iterative pass
    uint32_t* seed = nullptr;       // the random generator this optimizer draws from
    // the point being optimized
    double xshif = 0, yshif = 0, zshif = 0;   // grid spacing
    double fermat_scale = 0;                   // unit of near coincidence (maxdist)
};

// count items at the arena's low end; a request no arena can hold is the
// arena's out-of-ram error, never a size that wrapped around.
template <class T> T* land_array(uint64_t count)
{
    uint64_t bytes = count * sizeof(T);
    if (count > (1ull << 40) || bytes > 0xfffff000ull) out_of_ram();
    return static_cast<T*>(loram(static_cast<uint32_t>(bytes)));
}

// Work areas: sizes for G candidates per row, trees of ntax terminals.
int land_candidates_reserved(int taxa, bool any3d);
void land_work_alloc(land_work& w, int taxa, int G);

// The tree of the traversal arrays built last by mkoptlist (data numbering).
land_tree current_land_tree(const short* tree, int nint);

// The arrays a tree view is built in, nodes entries each (work is scratch).
struct land_view_arrays {
    short* anc;
    short* lef;
    short* sis;
    short* nodlist;
    short* work;
};
// The view the passes score a tree in (tree[v] the parent of node v, a taxon
// absent when its entry is 0): rooted on the branch of its lowest taxon,
// whatever the tree's own rooting, the root numbered taxa; children chained
// from the one holding the highest taxon down; the internal nodes listed
// breadth first from the root. Taxa rank by their data numbers: order lists
// them so for a tree in search numbering (null: by their own numbers). So
// every rooting of one tree, in either numbering, gives the passes the same
// view, and the same score. Returns the number of internal nodes; anc[taxa]
// is left for the caller.
int canonical_land_view(const short* tree, int taxa, int nodes, const land_view_arrays& a,
                        const short* order = nullptr);

// Optimizes one point on the tree: its weighted length; the internal nodes'
// positions are left in rec.coords.
double landoptimize(const land_tree& t, landpoint_rec& rec, land_work& w);
// The length of the point on the tree with the positions in rec.coords.
double sumpointscore(const land_tree& t, const landpoint_rec& rec);
// Fills the n x n candidate distances of the record (n candidates) into m.
void fill_candidate_distances(const landpoint_rec& rec, const land_work& w, double* m);
int land_candidate_count(const landpoint_rec& rec);

// The serial optimizer of single trees (built with the optimization memory).
extern land_work serial_land_work;
// Set in the landmark worker threads: a stop is left to the command thread.
extern thread_local bool in_land_worker;
// A stop signal that came while a loop of the optimization of a point has
// made turns turns: taken as the interrupt key is (the command ends, or the
// search in hand ends in order), and the loop ends at once, keeping the
// positions found so far (with an iteration cut of 0, or endless shaking or
// nesting, it might otherwise never end). Inside a search, only a loop that
// has run LONG_LAND_LOOP turns is cut short: a search that a stop ends checks
// its best score again in full, which a pass shortened at an ordinary length
// would contradict; such a long loop ends also when the search is stopping
// already (a stop taken before, a time-out). Worker threads only look at the
// signal; the command thread takes it after their pass.
constexpr int LONG_LAND_LOOP = 1000;
bool land_stop_came(int turns);
// Set (by any thread) when land_stop_came ended a loop: the score of the pass
// in hand is cut short, not exact. The search hooks clear it before a score
// and read it after (atomically: the worker threads set it).
extern int land_cut_short;
double landoptimize(const short* tree, landpoint_rec& rec);   // after mkoptlist(nodlist, tree)

// Shared by the configuration scores: a score below the point's minimum lowers
// it (warning when by more than 0.1%); the concavity and equalizing factor of
// character c; how it is weighted.
void land_minimum_update(landpoint_rec& rec, double s);
void land_concavity(int c, double& k, double& e);
// How a configuration is weighted: the plain way (also without extended
// implied weighting), with a constant weight, or as a member of a weighting
// set (both under extended implied weighting).
enum land_weighting : int { land_plain = 0, land_constant = 1, land_in_set = 2 };
land_weighting land_kind(int c);
