// Group mapping between two labelled trees over the same taxon slots: every
// group of tree A as a binary character optimized on tree B and every group
// of B on A; the sum of their extra steps is the cost that shape comparison
// ("shpcomp") and heuristic label matching ("matchtax !") lower by moving the
// labels of B. Moves are evaluated incrementally. One search at a time: the
// state lives in the arena, pointed at by shape_map (consensus_state.h).
#pragma once
#include <cstdint>

// One tree of the comparison as the searches see it.
struct shape_tree {
    short* wktr;                          // ancestor array (wktra / wktrb)
    short* lef;                           // first child, -1 for none (lefa / lefb)
    short* sis;                           // next sister, -1 for none (sisa / sisb)
    short* lis;                           // internal nodes, root first, breadth-first (lisa / lisb)
    int nlis;
    short* wksiz;                         // taxa below each node (wksiza / wksizb)
};

// The groups of one tree as characters on the other tree: per character a
// row of state bytes and a row of node costs over the other tree's node
// slots, and its extra steps (steps - 1).
struct shape_chars {
    unsigned char** datmat;
    unsigned char** nddel;
    int32_t* gmsteps;
    int numchars;
};

// State byte of one node for one character: bits 0-1 the states of least
// cost (first set), 2-3 the states within one step of it, 4-5 the final set;
// bit 6 (7) marks a node whose state 0 (1) disagrees with its parent's final
// set. A terminal in the group is 0x22, one outside 0x11, one absent 0xFF.
struct shape_map_rec {
    shape_tree a, b;                      // B's labels are the ones moved
    shape_chars ca;                       // A's groups, on B
    shape_chars cb;                       // B's groups, on A
    short* danoddis;                      // depth of every node of B
    int globalmax;                        // largest possible cost
    int addtosum;                         // penalty term of label matching
    int RF_denominator;
    int64_t best_RF;
    int use_RF;
    short* nita;                          // the first and the second tree of the comparison,
    short* nitb;                          // whichever is A or B now
    short* bestsola;                      // their labelling at the best point
    short* bestsolb;
    // label matching (null matchkey: shape mode)
    short* matchkey;                      // per taxon of the second tree, the label it carries
    short* antikey;                       // per label of B, the taxon of the second tree carrying it
    uint32_t** posseqs;                   // per taxon the partners it may take (null: any)
    unsigned char* unassigned;            // unshared taxon without partner
    unsigned char* eliots;                // node of B never moved
    // scratch
    short* alis;
    short* xlis;
    short* wlis;
    unsigned char* oldbytes;
};

// Sets up the state for trees x and y (arena): shape_map points at it.
void start_shape_map(short* x, short* y);
// The group characters of tree x to be mapped on tree y (globalmax grows).
void fill_shape_matrix(const short* x, const short* y, shape_chars& c);
// Child lists, node list and sizes of a tree, children by decreasing size.
void shape_lists(shape_tree& t);
// Full pass of every character of c on tree y; returns the cost of the set.
int shape_dnpass(shape_chars& c, const shape_tree& y);
// Both full passes: the cost (without addtosum).
int shape_full_cost();
// Change of cost after terminal t of tree y changed place or state, for character r of c.
int dn_n_up(int t, const shape_tree& y, shape_chars& c, int r);
int taxswitch(int a, int b);
int nodxchg(int x, int y);
void dorantaxswitch(int a, int b);
void rantaxswitch(short* tree, short* lef, short* sis, int a, int b);
int reset_matchkey(int a, int b);
void setdanoddis();
void switch_all_pointers();
int calc_RF();
int updatit(int cost);

// The running and best cost of a relabelling search; in label matching the
// correspondence at each new best is copied into finalantikey.
struct relabel_run {
    int cost = 0;
    int best = 0;
    short* finalantikey = nullptr;
};
// A new best: recorded (updatit) and, when matching, its correspondence kept.
void record_if_better(relabel_run& r);
// One round: for each group of A with extra steps, the label moves in B that
// its mapping suggests, kept when they cost nothing or gain.
void improvement_pass(relabel_run& r);

// Label matching: in B, taxon b takes the place of a (a leaves the tree).
void substree(int a, int b);
// flag 1: taxon a of the second tree takes label b (a pair is made); flag 0:
// label a goes back to taxon b (the pair is undone). The penalty term moves by
// the penalty of the two taxa; returns the change of cost.
int substaxon(int a, int b, int flag);
// "x J K L": starting points, cycles and rounds of the searches (kept for
// later commands); false when no 'x' follows.
bool read_search_settings();
