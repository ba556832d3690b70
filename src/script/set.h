// The command "set": assignment to a variable or array element (plain,
// compound, increment), text into cells, and the switch of a blank after
// substituted strings. Its whole-array forms belong to the array operations,
// which plug in here.
#pragma once

void setcom();

// The forms that start with "*" or "!" (array operations), ")" (rotation of
// three-dimensional points) and ":" (multidimensional scaling), called after
// the character is consumed; null while not available.
inline void (*set_array_op)(int c) = nullptr;
inline void (*set_rotate_op)() = nullptr;
inline void (*set_mds_op)() = nullptr;
