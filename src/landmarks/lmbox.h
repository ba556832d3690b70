// "lmbox": landmark configurations at the nodes of a tree, as boxes in an SVG file.
#pragma once

void lmboxcom();
