// The command "kleex": the largest cliques of compatible two-state characters,
// stored as trees in place of the trees in memory.
#pragma once

void kleexcom();
