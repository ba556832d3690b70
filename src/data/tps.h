// Landmark configurations in TPS files converted to a data file ("dmerge |").
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Writes the data file of the configurations in files into out (left open);
// returns the number of taxa.
int merge_tps(FILE* out, const std::vector<std::string>& files);
