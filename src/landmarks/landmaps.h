// The mapping reports of "lmark" (landmaps.cpp). Each reader takes its
// keyword's scopes from the input and checks them (and the trees they name),
// and returns the report, to run once the whole command has been read.
#pragma once
#include <functional>

std::function<void()> read_mapping();         // "lmark map", "lmark" alone or with scopes: the landmark score of trees
std::function<void()> read_cmapping();        // "lmark lscores": the score of each landmark
std::function<void()> read_multi_mapping();   // "lmark multimap R T Q L": one landmark optimized R times on tree T
