// Character, state and block names: the command "cnames" and the writers of
// the cnames text that saved data carry.
#pragma once
#include <string>
#include <vector>

// The constraints lie above the names in the arena: while the names are laid
// out again the tree store keeps them aside (keep_above_names) and lays them
// out again after (restore_above_names); it sets these from its start-up routine.
extern void (*keep_above_names)();
extern void (*restore_above_names)();

void cnamescom();
void showcharnames(int k);
void savecharnames(int k, int n);
// The cnames text of every name ('!': active characters renumbered, no block
// names). save_all_charnames consumes the option character first, as the
// command reads it; write_all_charnames is for callers that have read theirs.
void save_all_charnames(int opt);
void write_all_charnames(int opt);
void redefine_charname();
// Character n takes the first word of the text as its name and the others as
// the names of its states 0, 1, 2, ...
void rename_character(int n, const std::string& text);
// 0 when text begins name (letters compared without regard to case), else the
// first character of text that differs.
int namdiff(const char* name, const char* text);
// State-name slots of character c: its states, or the points of a landmark
// configuration when it has more (its landmarks are named as its states). The
// landmark subsystem sets landmark_points from its start-up routine.
extern int (*landmark_points)(int c);
int state_name_slots(int c);

// Character and state names given whole (a slave receives them from its
// master): per character whether it is named, its name, and its state names
// (state_named[s]: state s has the name states[s]). They replace any names
// held and are laid out and locked as "cnames" leaves them.
struct charname_rec {
    bool named = false;
    std::string name;
    std::vector<std::string> states;
    std::vector<bool> state_named;
};
void install_charnames(const std::vector<charname_rec>& names);
