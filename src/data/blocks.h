// Data blocks and taxon labels: the commands "blocks" and "taxlabels".
#pragma once

void blockscom();
void showblocks();
void set_active_blocks();
void chk_large_block(int b);
void taxnamescom();
