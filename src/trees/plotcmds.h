// The commands that show the trees in memory as such: "tplot" (diagrams or a
// ready "tread" text) and "tnodes" (node and fork counts).
#pragma once

void tplotcom();
void tplotcom_helper(int node);
void tnodescom();
