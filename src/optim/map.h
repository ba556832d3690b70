// Character maps ("map") and the node-label writers of maps and
// reconstructions.
#pragma once

void mapcom();
void apocom();
void copystatenames(int node, int c);
void copy_inapp_statenames(int node, int c, int starred);
int ran_reconst(int c, const short* tree);
void multoptlist();
void multmapcom();
void multapotree(int mode);
void multapotext();
// The strict consensus of the selected trees (the consensus subsystem sets it).
extern void (*strict_consensus_hook)(short** trees, short* result, int ntrees, const signed char* selected);
