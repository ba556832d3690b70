// Loops of the scripting language over the SPR and TBR rearrangements of a
// tree ("sprit", "tbrit", with "resetswap" and "endswap" in their block),
// the branch-and-bound loop over the trees of a stepwise addition ("bandb",
// with "cutbranch" and "endbranch"), and "copytree".
#pragma once

void macroswapcom();                      // "sprit" and "tbrit"
void resetswapcom();
void endswap_command();                   // "endswap" (the shell's hook endswapcom is the internal one)
void copytreecom();
void bandbcom();
void cutbranchcom();
void endbranchcom();
void swaploops_startup();                 // lends the shell the loop-end flag

// The rearrangement of the base tree `sap` that clips node c, re-roots its
// subtree on the branch of r (c itself: no re-rooting) and attaches it below
// d, built into T (renumbered canonically unless T is sap itself).
void dosap(short* T, int c, int r, int d);
void mynuroot(short* T, int c, int r);
