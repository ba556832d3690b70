// PCR values and leaf stability of taxa over a set of trees (the "!" form of
// "tcomp"), and the machinery "pcrprune" shares: trees reduced to a set of
// units, the resolution of every triplet in every tree, the table of shared
// triplets and values recounted over the units not yet pruned.
#pragma once

// Reads the rest of the "tcomp !" command and reports the values.
void show_pcrvals();

// Tables for n units: the reduced trees of the pcr_ntrees trees taken, the
// unit map, pcr_values (nt doubles) and, when plain or inferring, the triplet
// table (1-bit fields, or 2-bit with inferring). All in the low arena.
void pcr_alloc_tables(int n, int plain, int inferring);
// The trees flagged in pcr_treesel reduced to the pcr_ntax taxa flagged in
// pcr_taxsel (units in increasing taxon order).
void pcr_reduce_trees();
// The same into other arrays: the trees taken reduced to the n taxa flagged.
void pcr_reduce_into(short** dest, short* totax, const signed char* taxsel, int n);
// Every field of the triplet table back to 0.
void pcr_clear_table();
// Every triplet in every reduced tree. pcr_mintrees becomes the number of
// trees (percent 100) or the integer part of trees x percent / 100, plus 1.
// tableonly: the plain table is filled; otherwise the values (by taxon).
void pcr_check_triplets(int tableonly, int percent);
// Leaf stability indices of the units into pcr_values (by taxon).
void pcr_check_stability();
// The same with triplets inferred from two shared ones (2-bit table; every
// tree must agree).
void pcr_check_triplets_inferring(int tableonly);
// The values of the units not pruned, from the plain (or 2-bit) table only,
// over triplets of unpruned units, n units in the denominator; by unit
// position (pruned units -1), then the worst-N filter.
void pcr_vals_short_list(int n);
void pcr_vals_short_list_with_identity(int n);
// Keeps the worst pcr_worstn distinct values below 1 (ties kept), the
// others -1: by taxon over the units, or by unit position skipping pruned units.
void pcr_worst_filter();
void pcr_worst_filter_reduced();
// After ">" or "<": a taxon group 0-31; add tells which. The caller defines
// the group when it fills it, once the command is read whole.
int read_pcr_group(int* add);
void pcrprunecom();
