// Random trees and all trees of the active taxa, stored in the tree buffer.
#pragma once

void randtreescom();
void alltreescom();
void asislist();                          // ladd: active taxa in increasing order, then the inactive ones
void callyou();                           // one level of the exhaustive insertion of "alltrees"
