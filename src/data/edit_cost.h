// The edit cost between the sequences of two taxa, aligned by the engine of
// the name matcher (shell/typo.h).
#pragma once

int needwunsch_edit_cost(int ta, int tb, int gaps_only, int sub, int gap_open, int gap_ext);
