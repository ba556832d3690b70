// Node clusters of TBR swapping: small connected sets of nodes whose union
// (and with filters, intersection) of branch sets is kept, so that a whole
// cluster can be ruled out by one bounded check.
#pragma once

struct node_cluster_rec;

// Empties the step-matrix cost vectors and continuous intervals of cluster r (working and saved).
void clear_cluster_costs(node_cluster_rec& r);
// Lowers the step-matrix cost vectors of cluster k (working and saved) to node x's branch costs.
void add_san_costs_to_cluster(int x, node_cluster_rec& k);
// The same, and widens the continuous intervals of k (working and saved) to take in node x's.
void add_costs_to_cluster(int x, node_cluster_rec& k);

void set_node_clusters(int incremental);
void reassign_clusters(int c, int s, int* root_end, int* dest_end);
void init_root_cluster_sets();
void restore_changed_clusters();
void rebuild_node_clusters();
void redo_downpass_to_node_filtered(int node, int clip);
void fill_root_change_costs(int clip);
void alloc_and_ord_list();
