// Node clusters of TBR swapping.
#include "search/swap/clusters.h"

void set_node_clusters(int) {}
void alloc_and_ord_list() {}
