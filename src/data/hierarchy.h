// Hierarchies of characters named "sup_" / "sub_": recoded into one
// step-matrix character ("smatrix &") and restored ("smatrix |").
#pragma once

void auto_inappsank();
void undo_auto_inappsank();
// Whether character c is a superordinate recoded by "smatrix &" and not yet
// restored: its cells are the combined states compatible with each taxon's
// observations.
bool converted_hierarchy(int c);
