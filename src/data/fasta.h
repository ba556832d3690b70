// FASTA files: the reader entered from "procedure &" and the writer of "export !".
#pragma once
#include <cstdio>

void read_fasta_file(int length);
void set_fasta_seqs(int ntaxa, int length, char* top, char* bottom);
void chkfastmem(const char* address);
// Refuses, naming the first such cell, data of which some cell of an active
// taxon and character has no FASTA symbol; save_fasta_file checks first.
void check_fasta_cells();
void save_fasta_file(FILE* file, int mode);
