// The optimization passes of "iterrecs": for one character on a copy of one
// tree, under optional forcing of nodes, the minimum cost and the set of
// states (or the interval of values) of every node that occur in some most
// parsimonious reconstruction; and the random resolution of ambiguities
// (pick an ambiguous node, fix it at random, re-optimize, repeat).
#pragma once
#include <cstdint>

constexpr int RECS_IMPOSSIBLE = 32700;    // cost of a state a node cannot take
constexpr int RECS_ABSENT = 32767;        // cost of a state a taxon does not show
constexpr uint32_t RECS_FREE_VALUE = 0xffff; // continuous forcing: no constraint

// A continuous interval: low end in the low 16 bits, high end in the high
// 16 bits, values in thousandths.
inline int ivlo(uint32_t v) { return static_cast<int>(v & 0xffff); }
inline int ivhi(uint32_t v) { return static_cast<int>(v >> 16); }
inline uint32_t ivof(int lo, int hi) { return static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16; }

// The tables of one level of the iteration, as the passes see them. The
// per-node arrays hold `nodz` entries of the data the level started with
// (`ntaxa` taxa, the root numbered ntaxa); `nodes` of them are in use.
struct recs_work {
    int ntaxa = 0;
    int nodz = 0;
    int nodes = 0;                        // the tree's nodes in use
    int nstates = 0;                      // S, discrete characters
    bool contin = false;
    short* tree = nullptr;                // the copy of the tree
    uint32_t* states = nullptr;           // final sets or intervals
    uint32_t* sbufdn = nullptr;           // down-pass sets or intervals (taxa: their cells)
    uint32_t* sbuf = nullptr;             // the reconstruction being built
    uint32_t* refst = nullptr;            // forcing; null when never forced
    unsigned char* force = nullptr;       // the level forces states
    unsigned char* iszerolength = nullptr;
    short* amblist = nullptr;             // the order of assignment
    int numambs = 0;
    const short* costs = nullptr;         // S x S, row = ancestor's state
    short* cost_matrix = nullptr;         // S costs per node (discrete)
    short* first = nullptr;               // first descendant of each node
    short* next = nullptr;                // next sister
    short* forks = nullptr;               // number of descendants
    short* downlist = nullptr;            // internal nodes, root first, ancestors before descendants
    int numint = 0;
    // random resolution: saved constraints, final and down-pass sets, and a
    // list of ambiguous nodes
    uint32_t* backforce = nullptr;
    uint32_t* base = nullptr;
    uint32_t* basedn = nullptr;
    short* xlist = nullptr;
    int increase = 100000;                // step between continuous values (thousandths)
    bool step_given = false;              // "*D" was given

    int cost(int from, int to) const { return costs[from * nstates + to]; }
    short* costvec(int node) const { return cost_matrix + static_cast<long>(node) * nstates; }
    bool is_taxon(int node) const { return node < ntaxa; }
    uint32_t all_states() const { return nstates >= 32 ? 0xffffffffu : (1u << nstates) - 1; }
    // the node's constraint leaves every state open (a discrete constraint
    // of all bits or none); one that forbids every state of the character
    // is not free: it leaves the node no state
    bool free_at(int node) const
    {
        if (!*force || !refst) return true;
        if (contin) return refst[node] == RECS_FREE_VALUE;
        return refst[node] == 0xffffffffu || !refst[node] || (refst[node] & all_states()) == all_states();
    }
};

// Builds the down-pass list and the descendant lists of the tree copy, the
// assignment order (`amblist`), runs both passes and returns the minimum
// cost (steps, or thousandths for a continuous character); at least
// RECS_IMPOSSIBLE when the forcing leaves some node no state.
long optimize_updn(recs_work& w);
// Both passes again after one more node was forced (the lists kept).
void randoptimize_updn(recs_work& w, int forced_node);
// The random resolutions: `times` of them, each complete reconstruction
// handed to `complete` (which may clear gkeep_reconstructing to stop early).
void san_recs_randop(recs_work& w, int times, void (*complete)());
void cont_recs_randop(recs_work& w, int times, void (*complete)());
