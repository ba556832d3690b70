// Scopes: lists of items typed after a command, and single taxon references.
#pragma once

// --- scope state ---------------------------------------------------------------------------
inline int read_multitaxa = 0;            // the last taxon reference stood for several taxa (marked in ladd)
inline int taxa_read_count = 0;           // taxa named through rdtax; the tree reader resets it per tree

int read_scope(signed char* flags, int from, int to, const char* kind, char** names);
int rdtax();
