// What the tree comparisons of "dcomp" measure on the trees of both data
// files, shared by the fits, the critical cells, the reports, the support
// differences and the SVG matrix. The tables live outside the arena (the
// internal commands of the comparison lay data sets out again), sized by
// the combined data when fill_tree_interactions runs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct dcomp_fits_rec {
    bool compared = false;                // fits were measured (the "complens" of the reports)
    std::vector<std::array<double, 4>> complens;  // per character: min on a's, min on b's, max on a's, max on b's
    std::vector<char> taxuniquetoa;       // taxa of the first file missing from the last tree
    std::vector<char> taxuniquetob;       // taxa of the second file missing from tree 0
    std::vector<char> unshataxlis;        // taxa missing from some tree (scratch)
    std::vector<char> isuniquetax;        // copy of the unshared taxa before any pruning
    std::vector<int> addtaxlis;           // taxa missing from some tree of the second file
    std::string names_file;               // the fourth file of "dcomp", empty for none
    std::vector<signed char> user_taxelim_list;  // taxa of the names file, left out of consensus
    int apocells = 0;                     // words per synapomorphy row
    int critical_cells = 0;               // words per critical-cell row
    std::vector<uint32_t> aapobitlis, bapobitlis;  // per internal node number (nt..2nt-1) apocells words
    std::vector<uint32_t> acellstat, bcellstat;    // per taxon critical_cells words
    std::vector<short> consfora, consforb;
    std::vector<char> agroup[2];          // taxon groups "Unique_to_": per taxon, 1 in the group
    bool agroups_defined = false;
    double atreesa = -1, atreesb = -1, btreesa = -1, btreesb = -1;
    int warn_discrepancies = 0;
    uint32_t* arow(int node) { return aapobitlis.data() + static_cast<size_t>(node) * static_cast<size_t>(apocells); }
    uint32_t* brow(int node) { return bapobitlis.data() + static_cast<size_t>(node) * static_cast<size_t>(apocells); }
};
extern dcomp_fits_rec dcomp_fits;

inline bool bit_of(const uint32_t* row, int c) { return (row[c / 32] >> (c % 32)) & 1u; }
inline void set_bit_of(uint32_t* row, int c) { row[c / 32] |= 1u << (c % 32); }
inline void clear_bit_of(uint32_t* row, int c) { row[c / 32] &= ~(1u << (c % 32)); }

// The tree-group bits of a tree: 1 for a tree of the first file, 2 for one of the second.
int tree_file_bits(int tree);
bool tree_of_first(int tree);
// Runs a command string quietly inside the comparison.
void effectit(const char* text);
// Taxa missing from some tree of all (0), the first file's (1), the second's
// (2) trees into unshataxlis; 3 clears it.
void fill_unshataxlis(int mode);
// Character c changes unambiguously on the branch from node a to node n
// (final sets of the last optimization in the rows of internal nodes).
bool thisisapo(int c, int n, int a);
// The strict consensus of trees [first, first+count) leaving out the flagged
// taxa and the taxa of the names file, pruned of the flagged taxa.
void pruned_consensus(int first, int count, std::vector<short>& result);
// For every node of tree, the node of cons with the same taxa, the taxa of
// the names file and those cons lacks left out; with unshared also the taxa
// missing from some tree. A tree of the file cons summarizes keeps the taxa
// found in one file only: left out, the group that holds one of them would
// match a smaller one and its own would match nothing.
void node_equivalences(const short* cons, const short* tree, std::vector<short>& out, bool unshared);

// The active flags: 0 saves them; 1 restores them and keeps only the first
// set's characters active; 2 only the second set's; 3 restores them.
void setacts(int mode);

// A character name safe inside a tag: at most n characters read, quotes
// dropped, '&', '<' and '>' replaced.
std::string truncnam(int c, int n);

void fill_correspondence_groups();
void fill_tree_interactions();
void extra_report_scoring_diffs();
void report_tree_interactions();
void draw_difmat();
void fill_critical_length();
void guess_dacells(int c1, int c2, const short* tree, int n, std::vector<uint32_t>& cellstat);
void evaluate_bremers();
// Steps 20 to 22 of a comparison: fits, reports, supports and drawings.
void compare_the_trees();
