// Character-by-character down and up passes on one tree, one pair per matrix
// cell width, and the whole-tree drivers built on them.
#pragma once
#include <cstdint>

using chardown_fn = double (*)(const short* tree, int c);
using charup_fn = void (*)(const short* tree, int c);

constexpr int IMPOSSIBLE_COST = 32700;    // cost vectors: a state that cannot be

double chardownpass1(const short* tree, int c);
double chardownpass2(const short* tree, int c);
double chardownpass4(const short* tree, int c);
void charuppass1(const short* tree, int c);
void charuppass2(const short* tree, int c);
void charuppass4(const short* tree, int c);

// --- pass state ------------------------------------------------------------------------
inline chardown_fn chardownpass = chardownpass2; // down pass for the cell width; set_chardownup
inline charup_fn charuppass = charuppass2;       // up pass for the cell width; set_chardownup
inline int calcmaxincrdecr = 0;           // continuous up pass also fills the branch bounds
inline int32_t* maxblenincr = nullptr;    // per node: how much its branch can lengthen
inline int32_t* maxblendecr = nullptr;    // per node: how much its branch can shorten

void set_chardownup();
double downpass(const short* tree);
void uppass(const short* tree);
double optimize(const short* tree);
void check_taxon_composition(const short* tree);
double cstree_downpass(int c, const short* tree);
void calculate_incr_decr(int node, int l1, int h1, int l2, int h2, int nl, int nh, int al, int ah);
