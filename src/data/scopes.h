// Scopes: the short texts with which commands name taxa, characters, trees,
// blocks and other items (numbers, ranges, names, groups in braces, '@'
// references), the reader of one range, and the reader of one taxon reference.
#pragma once
#include "shell/shell_state.h"
#include <cstdint>
#include <functional>
#include <string>

using scope_flags_rec = signed char;      // 1 selected, -1 named after '-', 0 not named

// The tree store lends the scopes its groups of trees (the scopes of trees and
// of vault trees) and the trees that "@T N" names; it sets these from its
// start-up routine.
extern int (*scope_tree_groups)();                      // number of tree groups
extern const char* (*scope_tree_group_name)(int g);     // null while the groups have no names
extern bool (*scope_in_tree_group)(int tree, int g);
extern bool (*scope_in_vault_group)(int tree, int g);   // tree: a slot of the vault
extern int16_t* (*scope_tree)(int t);                   // tree t, checked as a tree number

// also_ends: one more character that ends the list (left unread), 0 for none.
int read_scope(scope_flags_rec* flags, int from, int to, const char* kind, char** names, int also_ends = 0);
void getscope(int lo, int hi, const char* kind);
int rdtax();
// After '@': reads "T N" and calls fn for every taxon below node N of tree T
// (N itself when it is a taxon).
void read_node_taxa(const std::function<void(int)>& fn);
// A taxon name as tree text: plain when the tree readers take it back as it
// stands, else in single quotes with any quote inside doubled.
std::string tree_name_text(const char* name, size_t len);
int namtrun(const char* a, const char* b);
int find_isinstring_all_low(const char* text, const char* part);
void chigra(int* a, int* b);
// Inside braces, where a group name begins: reads it and calls take(g) for
// each of the ngroups groups of that name (name(g), null for none), or when
// none has it for those the typo check offers (asking about a typo_kind); no
// group at all is the error "No <kind> group named <name>".
void take_named_groups(int ngroups, const std::function<const char*(int)>& name, const char* kind,
                       const char* typo_kind, const std::function<void(int)>& take);
// After an item inside braces: ';' is an error, '}' is read and ends them (true).
bool braces_closed();
// A character block after '@', by number or by name (typos matched when
// allowed); an unknown block is an error.
int read_block_number();
int read_block_number(char* const* names);  // block names as given (null: none), not those held
