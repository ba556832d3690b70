// Reverse-complemented DNA sequences: "rcompl".
#pragma once

void rcomplcom();
// The alignment cost of the sequences of taxa |a| and |b| over characters
// first..end-1 less the difference of their lengths; a negative taxon is read
// backwards and complemented. With quick, -3 when the two agree at two thirds
// of the positions.
int rev_compl_check(int a, int b, int first, int end, int quick);
