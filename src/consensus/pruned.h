// Pruned consensus and the resolutions of its polytomies.
#pragma once

void prun_the_trees(int type);            // 0 strict ("prunnelsen"), 1 combinable components ("pruncom")
void pruntreecom();
void pruncomcom();
void resolscom();
