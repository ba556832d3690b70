// Self-weighted (auto-weighted) optimization: every kind of state change of a
// character costs less as it recurs on the tree. The optimization core and
// the searches reach it through the hooks of optim/weights.h and of the
// search modules, which criteria_startup fills; whether it is in force is
// doautowt, a row of optim's block ("zolf +").
#pragma once

void criteria_startup();
// Builds the memory: mode 0 all taxa in data numbering (optimization memory),
// mode 1 the active taxa in search numbering (search memory). Nothing unless
// self-weighting is on.
void set_slmem(int mode);
// The tree's score; keep 1 (searches) leaves the final sets in the module
// and the node sizes in tnodsize, keep 0 writes them into the matrix rows.
double selfoptimize(const short* tree, int keep);
// Weight x score of character c on tree (data numbering).
double unichar_uniselfo(const short* tree, int c);
// The search collapser: support[v] 1 for the internal nodes kept.
void sl_schcollapser(short* tree, short* support);
void sl_report_tbr_params();
