// Character and taxon facts: "minmax", "info", "incltax".
#pragma once

void minmaxcom();
void infocom();
void incltaxcom();

// The bush of the active taxa in tree (nodz entries): the outgroup (or, when
// it is inactive, the first active taxon) beside one node holding every other
// active taxon; with two active taxa both hang from the root. The landmark
// maxima are their lengths on it.
void active_bush(short* tree);
