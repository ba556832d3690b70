// SPR distances between two trees of the tree buffer ("sprdiff", and the
// scripting expressions "sprdiff" and "sprsim").
#pragma once

// The estimated number of SPR moves from tree J to tree K: raw moves, or
// weighted moves with use_node_distances; show draws the consensus and every
// move of the best estimate. replications 1-1000000, passes (levels of a
// stratified replication) 0-1000; combined_est chooses how they alternate.
double dosprdiff(int show, int J, int K, int replications, int passes);
// Reads "N", then "xS" or "+S" (combined then 0 or 1, the value for
// combined_est); the defaults are left as given. Both counts are checked.
void read_sprdiff_counts(int* replications, int* passes, int* combined);
// Similarity of two trees from the SPR moves between them: 1 - moves/(ntax-3);
// with 3 taxa or fewer every tree is the same, so the similarity is 1.
double spr_similarity(double moves, int taxa);
void sprdiffcom();
