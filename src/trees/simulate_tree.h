// Data generated on a tree ("xread" with '+', '>', '<' or '&').
#pragma once

void simulate_tree_startup();             // the data's simulated forms on trees come here
