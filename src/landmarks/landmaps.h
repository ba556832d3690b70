// The mapping reports of "lmark" (landmaps.cpp).
#pragma once

void effect_mapping();         // "lmark map", "lmark" alone or with scopes: the landmark score of trees
void effect_cmapping();        // "lmark lscores": the score of each landmark
void effect_multi_mapping();   // "lmark multimap R T Q L": one landmark optimized R times on tree T
