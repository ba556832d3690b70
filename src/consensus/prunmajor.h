// Taxa whose pruning would raise majority-rule or frequency-difference support.
#pragma once

void prunmaj();
void prupdncom();
