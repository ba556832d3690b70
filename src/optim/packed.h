// Scoring a tree with the light packing: light-packed characters many at a
// time, every other character through its own down pass.
#pragma once
#include <cstdint>

double packdownpass(const short* tree);
void packuppass(const short* tree);
double packoptimize(const short* tree);
