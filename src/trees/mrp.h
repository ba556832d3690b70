// The matrix representation of the trees in memory: "mrp".
#pragma once

void mrpcom();
