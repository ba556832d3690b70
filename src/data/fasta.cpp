// The FASTA reader; until it is built, "procedure &" refuses the file.
#include "data/fasta.h"
#include "shell/errors.h"

void read_fasta_file(int) { errmsg("FASTA reading is not available in this version"); }
