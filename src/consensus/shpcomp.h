// Shape comparison of two trees by relabelling ("shpcomp").
#pragma once

void shpcompcom();
// Relabels trees x and y (copies unless save) with the current starting
// points, cycles and rounds; prints the final line and returns the best cost.
int shape_relabel(short* x, short* y, int save, int use_rf);
