// Data blocks and taxon labels: the commands "blocks" and "taxlabels".
#pragma once

void blockscom();
void showblocks();
void set_active_blocks();
void chk_large_block(int b);
// The run of characters of block b (all of them for block 0): first to end - 1.
void chars_of_block(int b, int* first, int* end);
void taxnamescom();
