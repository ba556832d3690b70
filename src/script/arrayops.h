// Whole-array operations: "set *" combines, copies, fills and compares arrays
// element by element; "set !" writes into one array the order that sorts
// another.
#pragma once

double array_operation(double a, double b);  // the operator code in daopis applied to a and b
void set_whole_rays();                    // after "set *"
void sort_rays();                         // after "set !"
void arrayops_startup();
