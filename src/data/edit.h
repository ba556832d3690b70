// Editing cells of the matrix ("xread =").
#pragma once

void changedatcom();
