// Preparation of the data before a search command.
#pragma once

void precheck(void (*handler)(), int flag);
void init_clustersize();
