// The taxonomy carried in taxon names: after the first "@" of a name come its
// categories, most inclusive first, separated by underscores. Read with the
// data into a tree (taxonomy_tree) with the names of each node
// (taxonomy_names); compared with the trees in memory by "taxonomy".
#pragma once
#include "trees/trees_state.h"
#include <cstddef>
#include <functional>

// --- building ------------------------------------------------------------------------------
void set_taxonomy(int reuse);             // from the taxon names; reuse 1 overwrites the arrays
void contract_taxonomy();                 // one name per node
int make_taxo_list();                     // preorder list of categories and named terminals; its length
bool have_taxonomy();                     // data were read with taxonomy processing on

// --- names ---------------------------------------------------------------------------------
int lostrcmp(const char* a, const char* b);          // 0: b is a non-empty prefix of a (any case)
int catnamediff(const char* word, const char* names); // 0: word begins one of the comma-separated items
int catnamehas(const char* text, const char* names);  // 0: text occurs in names (see taxonomy.cpp)
int where_is_at(const char* name);                   // just after the first '@', or the length
// Prints formatted text without ending the line.
void taxo_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends sep and text to buf (size bytes), cutting at the buffer's end.
void append_cut(char* buf, size_t size, const char* sep, const char* text);

// --- selections ----------------------------------------------------------------------------
int get_list_of_categories(unsigned char* sel);      // numbers, ranges, names; 1 select, 255 deselect
void get_full_taxo_list(unsigned char* sel);         // "/", "\" and "=" selections
bool taxo_selection_follows();                       // the next character starts one of them
// Reads [L] [">" M] after "/" or "\": L in lo..nt (default dflt), M in 1..nt
// (0 when not given); true when either was given.
bool read_level_and_size(int* level, int* size, int lo, int dflt);
// Walks down from node: a node with a named child and more than size taxa
// passes to its children; children levels below node, and nodes that cannot
// be divided, go to take (named or not; terminals above that depth are
// skipped). lef/sis and taxnum must describe the taxonomy.
void subdivide_taxonomy(int node, int levels, int size, const std::function<void(int)>& take);

// --- matching a category on a tree ---------------------------------------------------------
// The node of tree best matching the taxa below node of ref, 0 when none;
// sets taxtotal, taxadded and taxsubtr. first: a new pair of trees, or the
// traversal arrays changed since the last call.
int find_similar_group(const short* ref, int node, const short* tree, int first);
// Taxa of node of the taxonomy (or of any tree) that tree holds, marked 1 in mark.
int category_taxa_in(const short* ref, int node, const short* tree, unsigned char* mark);

// --- the command ---------------------------------------------------------------------------
void taxonomycom();
void show_specific_groups(int opt);        // "&" and "|"
void describe_taxonomy();                  // "!"
void create_taxonomic_shrinks();           // "<"
void color_taxonomic_groups();             // ":"
void reset_taxon_taxonomy();               // "taxname :": moves taxa in the taxonomy
void copy_tree_tags_to_taxonomy();         // "copytree [": the tag tree becomes the taxonomy

// --- rooting on a taxonomic outgroup -----------------------------------------------------------
void rearrange_trees_to_fit_taxonomy(const signed char* flags); // null: every tree
int find_taxonomic_outgroup();
