// Taxon-label matching ("matchtax"): which taxa found in only one of two trees
// may be the same as which taxa found only in the other. The exhaustive form
// scores every admissible set of correspondences by the nodes of the
// consensus of the two trees pruned and relabelled; the heuristic form ("!")
// relabels by the group mapping of shapemap.cpp.
#pragma once
#include <cstdint>

void matchtaxcom();
// Script callers (T >= 0): the options, trees and correspondences are read
// from the input; the partners of taxon T over the optimal sets, in increasing
// order, then -1 when T may stay without partner, go into list (at least
// nt + 1 values); the result is their number (0 for a shared taxon).
int enumsyntax(int T, short* list);
int heur_label_match(int T, short* list);

// --- shared by the two forms (matchtax.cpp) ---------------------------------------------------
struct match_trees {
    int X = -1, Y = -1;
    short* arbuno = nullptr;              // tree X
    short* arbdos = nullptr;              // tree Y
    unsigned char* taxstat = nullptr;     // per taxon: 1 in X, 2 in Y, 3 both, 0 neither
    uint32_t** posseqs = nullptr;         // per unshared taxon, the taxa it may correspond to
    int words = 0;                        // words of one set: nt/32 + 1
    bool only_one(int t) const { return taxstat[t] == 1 || taxstat[t] == 2; }
    bool may(int a, int u) const { return !posseqs[a] || (posseqs[a][u / 32] >> (u % 32) & 1); }
};

// The two tree numbers (they must differ), then taxstat and the default sets.
void read_match_trees(match_trees& m);
// User-set correspondences ("/a = x y", "/a ! x y"); true when any were given.
bool read_user_eqs(match_trees& m);
void list_user_eqs(const match_trees& m);
// "[N]", ":P", "&", "*", "+", "-" as far as they come; false at the first other character.
struct match_options {
    int list = 0, save = 0;
};
bool read_match_option(match_options& o, bool heuristic);
// Display names: a shared taxon its own, every other a buffer for "a = b".
char** prepare_taxnamespace();
// The consensus of X and Y relabelled by eqs (per taxon its partner, itself,
// or -1) with the unpaired taxa pruned: its nodes (root included) less the
// penalty of X's unpaired taxa. result gets the consensus; -1 with fewer than
// 4 usable taxa.
int score_correspondence(const match_trees& m, const short* eqs, short* result, short* rows);
// Tree Y with each partnered taxon of Y replaced by its partner in X.
void relabelled_copy(const match_trees& m, const short* eqs, short* out);
// The closing lines of '*' (the saved copies form a tree group).
void report_saved_copies(int first, int end, int Y);
// Copies of tree Y saved from tree `first` on by a run that is abandoned (ESC,
// an error) before they are reported are dropped again: the buffer keeps the
// trees it had. `reported` is set when the closing lines are reached.
struct saved_copies_guard {
    int first;
    bool reported = false;
    explicit saved_copies_guard(int n) : first(n) {}
    saved_copies_guard(const saved_copies_guard&) = delete;
    saved_copies_guard& operator=(const saved_copies_guard&) = delete;
    ~saved_copies_guard();
};
// The diagram of one stored set: "Correspondence %i: ..." and its consensus.
void display_an_eq(const match_trees& m, int i, const short* eqs, char** names);
// Script result: partners of T over the stored sets.
int store_eqs(const match_trees& m, int T, short* list, short** sets, int count);
