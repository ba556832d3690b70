// Node clusters of TBR swapping.
#pragma once

void set_node_clusters(int incremental);
void alloc_and_ord_list();
