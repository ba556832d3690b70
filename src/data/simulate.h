// Simulated and random data ("xread" with '<', '>', '&', '/' or '+').
#pragma once

void simulate_data(int form);
// The forms on a tree ('+', '>', '<', '&'), set by the tree store.
extern void (*simulate_on_tree)(int form);
