// Tables of per-item values and their printers.
#pragma once

inline int ischartable = 0;               // a table of characters is being printed
