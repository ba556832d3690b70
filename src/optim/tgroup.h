// "tgroup" and the tree scores that "xgroup" selects characters by.
#pragma once

void tgroupcom();
// Steps, fits and continuous lengths of every character on tree t.
void optim_group_scores(int t, bool fit);
