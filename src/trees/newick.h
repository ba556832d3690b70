// Newick tree text: the reader entered from "procedure [", the TREES blocks of
// NEXUS files, and the writers of "export".
#pragma once
#include "data/data_state.h"
#include <cstdint>
#include <string>

void read_newick_trees();
void newick_single_tree();
void read_nexus_trees();                  // a NEXUS TREES block, after its "begin trees"
void nexus_tree_text();                   // one tree description of a NEXUS TREES block
int newick_rdtax();
int find_taxon_named(const char* name);   // the taxon of exactly that name, or -1
// While one of these lives, find_taxon_named looks names up in a hash table
// taken from the arena's low end.
struct taxon_name_index {
    taxon_name_index();
    ~taxon_name_index();
    taxon_name_index(const taxon_name_index&) = delete;
    taxon_name_index& operator=(const taxon_name_index&) = delete;
};
const char* skip_path_in(const char* name);
std::string wipepath(const char* name);   // a file name without directory and three-letter extension
// A taxon's name as NEXUS tree text gives it (quoted when it must be): as the
// DATA block of the same file wrote it, when there is one.
std::string name_text(int t);
void savetreenexus(int node);
void savetagtonexus(int node);
void save_pure_newick(int tags);
