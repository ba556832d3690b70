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
