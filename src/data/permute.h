// Random permutation of states among taxa ("xperm").
#pragma once

void xpermcom();
void deperm();                            // undoes the permutation in force, if any
