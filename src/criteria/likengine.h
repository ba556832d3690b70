// The partial-likelihood engine of the Jukes-Cantor and Mk calculations: per
// node and character a down vector (the likelihood of the subtree below the
// node for each state at the node) and an up vector (the likelihood of the
// rest of the tree for each state at the node's ancestor), so that the value
// of the tree for a new length of one branch is one pass over the characters.
// Both models have equal state frequencies and equal rates: a branch of
// length t keeps a state with probability 1/k + (k-1)/k e^-t and changes it to
// each other state with 1/k - 1/k e^-t (k = 4 for Jukes-Cantor). Values are
// -ln L, positive.
#pragma once
#include "data/scopes.h"
#include <cstdint>

enum class lik_model { jc, mk };

// A vector of likelihoods whose entries all fall below 2^-256 is multiplied
// by 2^256 (exactly, a power of two) until they do not; the bits it was
// raised by are returned, to be taken back from the logarithm (times ln 2).
// high is its largest entry.
inline int lik_raise(double* v, int k, double high)
{
    int bits = 0;
    while (high > 0 && high < 0x1p-256) {
        for (int j = 0; j < k; ++j) v[j] *= 0x1p256;
        high *= 0x1p256;
        bits += 256;
    }
    return bits;
}

// One calculation: the characters taken, the vectors, the branch lengths and
// the tree being evaluated. Everything lives in the low arena of the command.
struct lik_space {
    lik_model model = lik_model::jc;
    int nchars = 0;              // lnc: characters of the calculation
    int stride = 0;              // doubles per character in a vector
    int* charno = nullptr;       // the matrix character of each
    int* kof = nullptr;          // its number of states
    double* invk = nullptr;      // 1/k
    double* dn = nullptr;        // nodz x nchars x stride
    double* up = nullptr;
    // Per node and character, the power of two that scales each vector: its
    // true entries are the stored ones times 2^-scale. A vector whose entries
    // would fall below 2^-256 is raised by 2^256, so that no product of a
    // large tree underflows.
    int* dnscale = nullptr;      // nodz x nchars
    int* upscale = nullptr;
    double* blen = nullptr;      // per node, the branch to its ancestor
    double* storlen = nullptr;   // per node, a saved length
    short* brali = nullptr;      // the random order of the branches
    // the tree
    const short* tree = nullptr;
    int treeno = 0;
    int tbas = 0;                // the root's entry: one past the highest node
    short* kid0 = nullptr;       // the two children of each internal node
    short* kid1 = nullptr;
    short* order = nullptr;      // internal nodes, the root first, each before its descendants
    int nint = 0;
    double constadd = 0;         // per character: ln of the terminal scaling taken back (Mk above 50 taxa)
    int places[64] = {};         // scratch state map
    // How the last optimization of branch lengths ended: short of its optimum
    // when its passes ran out while the last pass still gained ldelta or
    // more (the gain the optimizers stop under); last_gain is that gain.
    bool short_of_optimum = false;
    double last_gain = 0;

    double* dnv(int node, int c) const { return dn + (static_cast<long>(node) * nchars + c) * stride; }
    double* upv(int node, int c) const { return up + (static_cast<long>(node) * nchars + c) * stride; }
    int* dns(int node) const { return dnscale + static_cast<long>(node) * nchars; }
    int* ups(int node) const { return upscale + static_cast<long>(node) * nchars; }
    bool in_tree(int x) const;   // x is a node of the tree other than the root
};

// Jukes-Cantor: the characters flagged in chars (all of them when null),
// continuous and landmark characters left out; terminal vectors from bits 0
// to 3 of each cell (a missing cell, or one with none of the four, is all
// four states).
void jc_initlikspace(lik_space& L, const scope_flags_rec* chars);
// Mk: the active characters (continuous or landmark ones refused, those
// missing in every taxon left out), k from the state space in force
// (set_global_statespace first); terminal entries e^0.2 above 50 taxa.
void mk_initlikspace(lik_space& L);

// The random order of the branches, then the tree: the character optimizer
// leaves its final state sets in the rows of the internal nodes (the
// characters of the calculation, unweighted); a node of more than two
// descendants is refused.
void lik_random_order(lik_space& L, int tbas);
void lik_prepare_tree(lik_space& L, const short* tree, int treeno);
// Initial lengths from the changes between the final state sets of every
// branch and its ancestor, scattered at random; with marks only the marked
// branches.
void lik_initial_lengths(lik_space& L, const unsigned char* marks);
// 0.2 x the taxa in the tree (lik_constadd) and, above 50 taxa, the per
// character correction of the Mk values.
void lik_set_constadd(lik_space& L);

// Down and up vectors for the current lengths; -ln L. The Mk model writes
// each character's -ln L into its fit field.
double lik_full_pass(lik_space& L);
// Down vectors only; -ln L.
double lik_down_pass(lik_space& L);
// -ln L with the current length of branch x and the other lengths of the
// last full pass: the root rebuilt from its children when x hangs from it.
double lik_branch(lik_space& L, int x);

// Per character the proportional likelihood of each state at internal node n
// (not the root) after a full pass, in out[0..k-1]; k returned.
int lik_node_states(const lik_space& L, int n, int c, float* out);
