// The command "var" (listing the named variables, showing a variable or an
// array, writing an array as a "setarray" command, the naming forms, the
// sizes of SVG plots) and the command "setarray".
#pragma once

void varcom();
void setarraycom();
// The line of a reference: "Var. N", the name of b, the subscripts given
// (numdims, dimis), " (=c)" when c is neither n nor b, ": " and the value of c
// (as a bit set or as text when asked); the line is ended.
void show_usvar(int n, int b, int c, int bits, int text);

// The graph forms of "var" ("+" and "!", the character passed), its
// three-dimensional graph ("|") and its regression ("&"), plugged in by the
// plotting and statistics code; null while not available.
inline void (*var_plot_op)(int c) = nullptr;
inline void (*var_3d_op)() = nullptr;
inline void (*var_regression_op)() = nullptr;
