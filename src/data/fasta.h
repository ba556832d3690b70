// FASTA files: the reader entered from "procedure &".
#pragma once

void read_fasta_file(int length);
