// The command "tfuse": fusing of the trees in memory, its settings, and the
// user fuse of one clade into another tree.
#pragma once

void tfusecom();
int set_fuse_options();
void show_fuse_options();
// Refuses tree N unless it holds every taxon and is binary.
void chkpolycomplete(int N);
