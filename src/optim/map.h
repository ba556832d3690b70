// Character maps ("map") and the node-label writers of maps and
// reconstructions.
#pragma once
#include "data/scopes.h"
#include <string>

// A label of the low arena holding text.
char* new_label(const std::string& text);
// While it lives, only the chosen characters are active (landmark ones
// excepted); the activity comes back whichever way the scope ends.
struct only_chosen_active {
    explicit only_chosen_active(const scope_flags_rec* chars);
    only_chosen_active(const only_chosen_active&) = delete;
    only_chosen_active& operator=(const only_chosen_active&) = delete;
    ~only_chosen_active();
};

// Every node of the tree (given by its ancestors) labelled with the states of
// character c, on fresh labels: with names, the state names of the root and of
// each node that differs from its ancestor; else the sets, "?=" and the
// ancestor's set for a terminal with a missing entry. Other nodes show empty.
void label_states(const short* tree, int c, bool names, char* empty);
// The trees named next in the input, every tree when none is named.
scope_flags_rec* read_tree_list();
// The characters named next in the input; when none is named, every character,
// or with discrete_only every one that is not continuous.
scope_flags_rec* read_char_list(bool discrete_only);
// Keeps 1 for the chosen items and 0 for the rest (those after '-'
// included); false when none is chosen.
bool keep_chosen(scope_flags_rec* flags, int n);

void mapcom();
void apocom();
void copystatenames(int node, int c);
void copy_inapp_statenames(int node, int c, int starred);
int ran_reconst(int c, const short* tree);
void multoptlist();
void multmapcom();
void multapotree(int mode);
void multapotext();
// The strict consensus of the selected trees (the consensus subsystem sets it).
extern void (*strict_consensus_hook)(short** trees, short* result, int ntrees, const signed char* selected);
