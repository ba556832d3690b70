// Families of the library not built yet: no rows.
#include "cscript/library_x.h"

xfamily tree_functions() { return {nullptr, 0}; }
xfamily variable_functions() { return {nullptr, 0}; }
xfamily callback_functions() { return {nullptr, 0}; }
