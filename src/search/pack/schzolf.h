// Implied-weighting scores of search trees: fit tables indexed by the step
// counters, fits from the counters, weighting sets while packing, and the
// evaluation used by tree fusing.
#pragma once
#include <cstdint>

struct pack_form_rec;

void init_weighting_stuff();
double calculate_tree_fits();
// The fits calculate_tree_fits sums, one per record (totnc) and one per
// continuous character (num_cont); a weighting set's fit is shared among its
// members in proportion to the homoplasy each adds to the set.
void record_fits(double* values, double* contvalues);
double set_score_of(int set, double homoplasy);
void prepare_weighting_sets();
void prepare_record_concavities();
void charcode_concavity(int c, double* k, double* factor);
void check_bassteps_against(int c, int sizeclass, uint32_t uninformative, int unit);
double fusoptimize(short* tree, int copy, short* sizes);
double calculate_tree_fits_for_fusing();
int dodn_zolf_for_fusing(int node);
int xdodn_for_fusing(int node);
int xdodn_zolf_for_fusing(int node);
