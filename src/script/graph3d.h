// Three-dimensional graphs of variables ("var|"): three arrays drawn as points
// in a box seen in parallel projection, in one view or a grid of views with
// tilts changing by row and rotations by column; and the rotation of an array
// of points in place ("set )").
#pragma once

void graphcom_3d();                       // "var|", the '|' not yet read
void rotate_3d_variable();                // "set )" after its ')'

// The projection of the box of the last view: screen x and y, and the depth
// (larger is nearer). An x below -1000000 (a missing point) only sets the
// screen x to -1000001.
void convert_to_3d(double x, double y, double z, double& sx, double& sy, double& depth);
// The rotation of the view matrices, without scaling or shifts.
void single_point_rotation(double x, double y, double z, double& rx, double& ry, double& rz);
void set_tiltrot(int t, int r);           // each angle only when not negative
