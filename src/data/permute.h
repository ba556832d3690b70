// Random permutation of states among taxa ("xperm").
#pragma once

void xpermcom();
void deperm();                            // undoes the permutation in force, if any
// A random order of 0..n-1 drawn as the program's random lists are (set by
// the tree store; a plain shuffle until then).
extern void (*permute_randomlist)(int n, short* list);
