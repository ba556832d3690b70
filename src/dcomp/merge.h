// Merging the matched characters of a comparison: settings, state order,
// cells, continuous characters and landmark configurations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The settings of every matched pair, then the renumbering of their cells
// into the merged state numbering, then the derived settings.
void charmerge();
void charnotmerge();                      // the settings only
void chardomerge();                       // the renumbering only
void report_unmatched_settings(int c1);
void compatibilize_disc_states(int c1);
// Pairs of a state list before its end marker (32 for a full list).
int merged_pairs(const std::vector<signed char>& list);
// The cells a and b of a pair in the merged numbering of its state list of n
// pairs (a cell left without states is missing).
void renumber_cells(const std::vector<signed char>& list, int n, uint32_t a, uint32_t b, uint32_t& na, uint32_t& nb);
// The state list reordered so that second-data-set states numbered below the
// matched ones come first (a shift), or in the second data set's order.
void easy_add_reordering(std::vector<signed char>& list);
void reorder_by_second(std::vector<signed char>& list);
// The cells of every matched pair merged into the first data set's column;
// the partner columns become inactive.
void do_matrix_cell_merge();

// Continuous characters (merge_cont.cpp) and landmark configurations
// (merge_land.cpp) of the first data set at a combined column, merged with
// their partner.
void process_continuous_comparisons(int c1);
void process_landmark_comparisons(int c1);
// Prints the heading of a continuous or landmark pair (kind "Continuous" or
// "Landmark") to the reports; returns it, as the start of its question.
std::string pair_heading(const char* kind, int c1);
bool land_scored(int t, int c);           // the taxon has a configuration of the landmark character
bool land_observed(int t, int l);         // the taxon has a landmark present in landmark character l
// Taxon t's configurations in landmark characters l1 and l2: 0 equal, 1
// different, 2 different only in position, orientation or size.
int landisdiff(int t, int l1, int l2);
void reset_landmark_advice();
bool landmark_realignment_advised();
