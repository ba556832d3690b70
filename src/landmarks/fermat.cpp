// Fermat points of three points in two and three dimensions, and the
// coordinate search for nodes with more than two descendants. Used by the
// iterative pass of landmark optimization and by the landmark minima.
//
// The point of a triangle whose angles are all below 120 degrees is built from
// its barycentric weights a / sin(A + 60), b / sin(B + 60), c / sin(C + 60)
// (a the side opposite vertex A): no slopes, so no division by zero for
// vertical sides, and the same formula serves three dimensions. Near
// coincidence is merged first, missing points and triangles with an angle of
// 120 degrees or more have their own answers, and a result that is not finite
// falls back to a direct search.
#include "landmarks/fermat.h"
#include <cmath>

double Distanciero_2d(double x1, double y1, double x2, double y2)
{
    double dx = x1 - x2, dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

double Distanciero_3d(double x1, double y1, double z1, double x2, double y2, double z2)
{
    double dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

namespace {

land_xyz midpoint(const land_xyz& a, const land_xyz& b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

void merge(double& a, double b, double tolerance)
{
    if (std::fabs(a - b) < tolerance) a = b;
}

// Coordinates closer than the tolerance count as equal: A's take B's, then
// A's take T's, then B's take T's (T never changes).
void merge_xy(land_xyz& A, land_xyz& B, const land_xyz& T, double tolerance)
{
    merge(A.x, B.x, tolerance);
    merge(A.y, B.y, tolerance);
    merge(A.x, T.x, tolerance);
    merge(A.y, T.y, tolerance);
    merge(B.x, T.x, tolerance);
    merge(B.y, T.y, tolerance);
}

bool same(const land_xyz& a, const land_xyz& b, int dims)
{
    return a.x == b.x && a.y == b.y && (dims == 2 || a.z == b.z);
}

double coordinate(const land_xyz& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
double& coordinate(land_xyz& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

double sum3(const land_xyz& p, const land_xyz& A, const land_xyz& B, const land_xyz& T, int dims)
{
    return land_distance(p, A, dims) + land_distance(p, B, dims) + land_distance(p, T, dims);
}

// A line search along one axis: moves while f decreases; at a move that does
// not decrease it, stops when the increase is below `enough` (keeping the
// better position), else halves the step, moves back by the half step and
// turns round. The move count is bounded against rounding that never settles.
template <class F> void axis_search(land_xyz& p, int axis, double step, double enough, F f)
{
    if (!(step > 0) || !std::isfinite(step)) return;
    double dir = 1, here = f(p);
    for (int moves = 0; moves < 100000; ++moves) {
        coordinate(p, axis) += step * dir;
        double there = f(p);
        if (there < here) {
            here = there;
            continue;
        }
        if (there - here < enough) {
            coordinate(p, axis) -= step * dir;
            return;
        }
        step /= 2;
        coordinate(p, axis) -= step * dir;
        dir = -dir;
        here = f(p);
    }
}

// The direct search of a failed construction: from the centroid, axis after
// axis, while a cycle improves the summed distance; the old position stays
// unless the search reaches a total not above its own.
void fermat_search(const land_xyz& A, const land_xyz& B, const land_xyz& T, land_xyz& result, int dims)
{
    auto total = [&](const land_xyz& p) { return sum3(p, A, B, T, dims); };
    double d0 = std::isfinite(result.x) && std::isfinite(result.y) && std::isfinite(result.z) ? total(result)
                                                                                          : HUGE_VAL;
    land_xyz p{(A.x + B.x + T.x) / 3, (A.y + B.y + T.y) / 3, dims == 3 ? (A.z + B.z + T.z) / 3 : 0.0};
    double before = d0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        for (int axis = 0; axis < dims; ++axis) {
            double a = coordinate(p, axis);
            double step = std::fmin(std::fabs(a - coordinate(B, axis)), std::fabs(a - coordinate(T, axis)));
            axis_search(p, axis, step, 1e-7, total);
        }
        double after = total(p);
        bool better = before - after >= 1e-7;
        before = after;
        if (!better) break;
    }
    if (total(p) <= d0) result = p;
}

// Angles in degrees as the vertex rule reads them (pi taken as given), and the
// vertex opposite the longest side.
struct triangle {
    double ab, at, bt;
    double angA, angB, angT;   // radians
};

triangle measure(const land_xyz& A, const land_xyz& B, const land_xyz& T, int dims)
{
    triangle t;
    t.ab = land_distance(A, B, dims);
    t.at = land_distance(A, T, dims);
    t.bt = land_distance(B, T, dims);
    auto angle = [](double adj1, double adj2, double opp) {
        double c = (adj1 * adj1 + adj2 * adj2 - opp * opp) / (2 * adj1 * adj2);
        if (c > 1) c = 1;
        if (c < -1) c = -1;
        return std::acos(c);
    };
    t.angA = angle(t.ab, t.at, t.bt);
    t.angB = angle(t.ab, t.bt, t.at);
    t.angT = angle(t.at, t.bt, t.ab);
    return t;
}

const land_xyz& vertex_opposite_longest(const triangle& t, const land_xyz& A, const land_xyz& B, const land_xyz& T)
{
    if (t.at > t.ab) return t.at > t.bt ? B : A;
    return t.ab > t.bt ? T : A;
}

// The vertex rule, then the construction. pi_used is the value of pi with
// which the rule converts the angles to degrees.
void construct(const land_xyz& A, const land_xyz& B, const land_xyz& T, land_xyz& result, int dims, double pi_used)
{
    triangle t = measure(A, B, T, dims);
    double k = 180.0 / pi_used;
    double a = t.angA * k, b = t.angB * k, c = t.angT * k;
    if (a + b < 60 || a + c < 60 || b + c < 60) {
        result = vertex_opposite_longest(t, A, B, T);
        return;
    }
    double sa = std::sin(t.angA + M_PI / 3), sb = std::sin(t.angB + M_PI / 3), st = std::sin(t.angT + M_PI / 3);
    // an angle of 120 degrees or more (to rounding) puts the point at its vertex
    if (!(sa > 0) || !(sb > 0) || !(st > 0)) {
        result = vertex_opposite_longest(t, A, B, T);
        return;
    }
    double wa = t.bt / sa, wb = t.at / sb, wt = t.ab / st, w = wa + wb + wt;
    result.x = (wa * A.x + wb * B.x + wt * T.x) / w;
    result.y = (wa * A.y + wb * B.y + wt * T.y) / w;
    result.z = dims == 3 ? (wa * A.z + wb * B.z + wt * T.z) / w : result.z;
}

bool finite_point(const land_xyz& p, int dims)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && (dims == 2 || std::isfinite(p.z));
}

} // namespace

void dofermatpoint_2d(const land_xyz& A0, const land_xyz& B0, const land_xyz& T, land_xyz& result, double scale)
{
    land_xyz A = A0, B = B0;
    merge_xy(A, B, T, 1e-12 * scale);
    bool ma = land_missing(A), mb = land_missing(B);
    if (land_missing(T)) {
        double z = result.z;
        result = !ma && !mb ? midpoint(A, B) : !ma ? A : B;
        result.z = z;
        return;
    }
    if (ma || mb) {
        double z = result.z;
        result = !ma ? midpoint(T, A) : !mb ? midpoint(T, B) : T;
        result.z = z;
        return;
    }
    if (same(B, T, 2)) {
        result.x = B.x;
        result.y = B.y;
        return;
    }
    if (same(A, B, 2) || same(A, T, 2)) {
        result.x = A.x;
        result.y = A.y;
        return;
    }
    land_xyz old = result;
    construct(A, B, T, result, 2, 3.14159);
    if (!finite_point(result, 2)) {
        result = old;
        fermat_search(A, B, T, result, 2);
    }
}

void dofermatpoint_3d(const land_xyz& A0, const land_xyz& B0, const land_xyz& T0, land_xyz& result, double scale)
{
    land_xyz A = A0, B = B0, T = T0;
    bool ma = land_missing(A), mb = land_missing(B);
    if (land_missing(T)) {
        result = ma ? B : mb ? A : midpoint(A, B);
        return;
    }
    double tol = 1e-10 * scale;
    merge_xy(A, B, T, tol);
    merge(A.z, B.z, tol);
    merge(T.z, B.z, tol);
    merge(A.z, T.z, tol);
    ma = land_missing(A);
    mb = land_missing(B);
    if (ma || mb) {
        result = ma && mb ? T : ma ? midpoint(T, B) : midpoint(T, A);
        return;
    }
    if (same(B, T, 3)) {
        result = B;
        return;
    }
    if (same(A, B, 3) || same(A, T, 3)) {
        result = A;
        return;
    }
    land_xyz old = result;
    land_xyz p = result;
    construct(A, B, T, p, 3, 3.141592654);
    bool in_range = finite_point(p, 3) && std::fabs(p.x) <= 1e7 && std::fabs(p.y) <= 1e7 && std::fabs(p.z) <= 1e7;
    if (in_range) {
        result = p;
        return;
    }
    result = old;
    fermat_search(A, B, T, result, 3);
}

void dofermat_for_polytomies(const landpoint_rec& rec, const land_tree& t, int node, const land_xyz& third,
                             land_xyz& result)
{
    int dims = rec.dims;
    auto f = [&](const land_xyz& p) {
        double s = land_missing(third) ? 0.0 : land_distance(p, third, dims);
        for (int d = t.lef[node]; d >= 0; d = t.sis[d])
            if (!land_missing(rec.coords[d])) s += land_distance(p, rec.coords[d], dims);
        return s;
    };
    land_xyz start = result;
    double extent[3] = {rec.xmax - rec.xmin, rec.ymax - rec.ymin, dims == 3 ? rec.zmax - rec.zmin : 0.0};
    double previous = f(result), last = previous;
    for (int k = 0; k < 1000; ++k) {
        for (int axis = 0; axis < 3; ++axis) axis_search(result, axis, extent[axis] / (k + 20), itercut / 10000, f);
        last = f(result);
        // another sweep only while a sweep still gains
        if (previous - last < itercut / 1000) break;
        previous = last;
    }
    if (f(start) < last) result = start;
}
