// "chkmoves": the TBR moves that keep each clade of a tree as good as it is.
#pragma once

void chkmovescom();
void markfloatscom(int diagram, int key);  // key: 0 moves, 1 distance, 2 rerooting depth
