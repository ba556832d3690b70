// PCR values and leaf stability of taxa over a set of trees: the "!" form of "tcomp".
#pragma once

// Reads the rest of the "tcomp !" command and reports the values.
void show_pcrvals();
