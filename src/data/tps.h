// Landmark configurations in TPS files converted to a data file ("dmerge |").
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Writes the data file into out (named name) and closes it; errors close it first.
void merge_tps(const char* name, FILE* out, const std::vector<std::string>& files);
