// Full evaluation of a search tree on the packed data: the down pass with
// steps, and the up pass that leaves final and branch sets for the checkers.
#pragma once

using dodn_fn = int (*)(int node);

double schoptimize(short* tree, int mode);
int dodn_no_weights(int node);
int dodn_global_weights(int node);
int dodn_individual_weights(int node);
int dodn_zolf(int node);
int xdodn(int node);
void set_root_finals();
void doup(int node);
void xdoup(int node);
dodn_fn packed_down_function();
void reset_step_counters();
void sankoff_down_step(int v, int j);
void sankoff_up_step(int v, int j);
void cont_down_step(int v, int j, int* added);
void cont_up_step(int v, int j);
