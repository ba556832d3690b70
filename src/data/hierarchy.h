// Hierarchies of characters named "sup_" / "sub_": recoded into one
// step-matrix character ("smatrix &") and restored ("smatrix |").
#pragma once

void auto_inappsank();
void undo_auto_inappsank();
