// Wagner trees by stepwise addition: the three-taxon start, the plain builder
// with random or given addition orders, and the step tally after a join.
#pragma once

// --- Wagner settings -------------------------------------------------------------------
inline int randomize_outgroup = 0;        // the outgroup is randomized too; "rseed < >"
inline int xrandom_addseq = 0;            // random insertion sequence; "rseed [ ]"
inline int informative_addseqs = 0;       // sequences chosen for informativeness; "mult: ias"
inline int selected_addseqs = 0;          // selected sequences; "mult: sas / cas / fas"
inline int use_minimum_addseq = 0;        // 0 "sas", 1 "cas", 2 "fas"
inline int cluster_wagner = 0;            // node-cluster Wagner trees from this many taxa; "mult: wcluster"
inline int land_slower_wagner = 0;        // landmark points re-optimized after each join

void wagner(short* tree, int seed);
void wagner_from_sequence(short* tree);
void netnit(int a, int b, int c);
void tally_char_steps_between(int node, int target);
void join_at(short* tree, int t, int v);
void wagner_with_sas(short* tree, int seed);
void wagner_with_clusters(short* tree, int seed);
void get_informative_sequence();
