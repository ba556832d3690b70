// Fermat points: the point of least summed distance to three points, in two
// and three dimensions, robust against coincident, nearly coincident and
// missing points; and the coordinate search that moves a node with more than
// two descendants.
#pragma once
#include "landmarks/landopt.h"

double Distanciero_2d(double x1, double y1, double x2, double y2);
double Distanciero_3d(double x1, double y1, double z1, double x2, double y2, double z2);
inline double land_distance(const land_xyz& a, const land_xyz& b, int dims)
{
    return dims == 3 ? Distanciero_3d(a.x, a.y, a.z, b.x, b.y, b.z) : Distanciero_2d(a.x, a.y, b.x, b.y);
}

// The Fermat point of A, B and T into result; scale is the unit in which near
// coincidence is measured (the point's largest distance). In 3-D result's
// old value is where a failed construction falls back to.
void dofermatpoint_2d(const land_xyz& A, const land_xyz& B, const land_xyz& T, land_xyz& result, double scale);
void dofermatpoint_3d(const land_xyz& A, const land_xyz& B, const land_xyz& T, land_xyz& result, double scale);
inline void dofermatpoint(int dims, const land_xyz& A, const land_xyz& B, const land_xyz& T, land_xyz& result,
                          double scale)
{
    if (dims == 3) dofermatpoint_3d(A, B, T, result, scale);
    else dofermatpoint_2d(A, B, T, result, scale);
}

// Moves node (its position is result) to a position of small summed distance
// to the point `third` (its ancestor, or the other child of the root) and to
// every child of the node whose position is observed; the search steps are
// fractions of the record's frame.
void dofermat_for_polytomies(const landpoint_rec& rec, const land_tree& t, int node, const land_xyz& third,
                             land_xyz& result);
