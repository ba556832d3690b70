// NEXUS files: the reader entered from "procedure" (DATA and TREES blocks,
// comments, skipped blocks, the "vuk" block) and the character commands and
// ASSUMPTIONS block that change the data set read.
#pragma once
#include "data/data_state.h"
#include <cstdint>

// The reader.
void importcom();
int nexus_gtch();
int nexus_peep();
int nexus_gtnb();
[[noreturn]] void nexerr(const char* text);
void geteq(const char* what);
void getsemic(const char* what);
void gotoend(const char* name);
void read_nexus_data();
// The TREES block (trees/newick.cpp reads it into the tree buffer).
extern void (*nexus_trees_block)();
int nexus_ended();                        // the NEXUS file has ended (its record closed)
int nexus_word();                         // a word of letters, lower-cased, into cmdname; its length
// The symbols that names of taxa cannot hold ('+', '-' and '/', and ';', which
// ends a name in the matrix files): a reader changes them to '_'.
bool name_symbol_changed(int c);
// The one rule for a taxon name read from a NEXUS row, a translation table, a
// tree description (quoted or not) or a FASTA name line: blanks (which a
// quoted name may hold; the names of the data set hold none) and the symbols
// above become '_', and the name is cut to Namesize-1; the cut and the
// symbols are warned about once per reading (not at all with the flags set).
void clean_taxon_name(char* name, bool& warned_long, bool& warned_symbol, const char* long_warning);

// Character commands and the ASSUMPTIONS block.
int nexus_scope(unsigned char* flags, int max, const char* kind, char** names);
int cmdisall();
void read_nexus_delete(int undelete);
void read_nexus_ctype();
void read_nexus_exclude(int include);
void read_nexus_weights();
void read_nexus_usertypes();
void read_nexus_assumptions(const char* name);
