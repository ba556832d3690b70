// Random permutation of states among taxa.
#pragma once

void deperm();                            // undoes the permutation in force, if any
