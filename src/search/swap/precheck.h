// Preparation of the data before a search command, and the per-replication seeds.
#pragma once

// --- search bracket state -----------------------------------------------------------------
inline unsigned seed_step = 0;            // seed increase per replication, 0 = compare seeds; "rseed :"

void precheck(void (*handler)(), int flag);
void init_clustersize();
void get_slopy_seeds();                   // "rseed :" (consumes the ':')
