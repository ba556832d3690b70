// Character and taxon facts: "minmax", "info", "incltax".
#pragma once

void minmaxcom();
void infocom();
void incltaxcom();
