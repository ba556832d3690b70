// The parts of user-defined weighting functions that scoring needs: the
// total fit of a tree, dropping the function when new data arrive, and
// interpolation in a fit table. Reading and showing functions come with the
// weighting commands.
#include "optim/optmem.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/errors.h"
#include "shell/output.h"
#include <cmath>
#include <cstdio>

void get_line_equat(double* slope, double* intercept, double x1, double y1, double x2, double y2)
{
    *slope = (y2 - y1) / (x2 - x1);
    *intercept = y1 + (y1 - y2) * x1 / (x2 - x1);
}

void rotapt(double* x, double* y, double angle)
{
    if (fabs(*x) < 1e-24 && fabs(*y) < 1e-24) return;
    double c = cos(angle), s = sin(angle);
    double nx = *x * c - *y * s, ny = *x * s + *y * c;
    *x = nx;
    *y = ny;
}

namespace {

// A point on the smooth curve between entries b and b + 1, bent by their
// neighbours; false when the straight line is to be used instead.
bool smooth_point(const double* v, int b, double x, double* result)
{
    double d = v[b] - v[b + 1];
    double c = 1 / sqrt(1 + d * d);
    double theta = (c < 1 && 1 - c < 1e-10) || (c >= 1 && c - 1 < 1e-9) ? 0 : acos(c > 1 ? 1 : c);
    if (v[b] > v[b + 1]) theta = M_PI - theta;
    double px[5] = {b - 1.0, static_cast<double>(b), b + 1.0, b + 2.0, x};
    double py[5] = {v[b - 1], v[b], v[b + 1], v[b + 2], v[b] + (x - b) * (v[b + 1] - v[b])};
    for (int i = 0; i < 5; ++i) rotapt(&px[i], &py[i], -theta);
    double x0 = px[0], x1 = px[1], x2 = px[2], x3 = px[3], xa = px[4];
    double yc = py[1];
    double mA, bA, mB, bB;
    get_line_equat(&mA, &bA, x0, py[0], x1, py[1]);
    get_line_equat(&mB, &bB, x2, py[2], x3, py[3]);
    if (!(fabs(mA) <= 1e201 && fabs(bA) <= 1e201 && fabs(mB) <= 1e201 && fabs(bB) <= 1e201)) return false;
    double lo = py[0], hi = py[0];
    for (int i = 1; i < 4; ++i) {
        if (py[i] < lo) lo = py[i];
        if (py[i] > hi) hi = py[i];
    }
    if (hi - lo < 1e-9) return false;
    double xm = x1 + (x2 - x1) / 2, am = mA * xm + bA, bm = mB * xm + bB;
    if ((am <= yc && yc <= bm) || (bm <= yc && yc <= am)) return false;
    if (x1 < x2 ? !(x0 <= x1 && x3 >= x2) : !(x0 >= x1 && x3 <= x2)) return false;
    if (fabs(mA) < 1e-10 || fabs(mB) < 1e-10) return false;
    double xI = (bB - bA) / (mA - mB);
    double Q = (yc + mA * xI + bA) / 2;
    if (Q == yc) return false;
    double hh = fabs(Q - yc) / 2;
    auto height = [&](double r) {
        bool first_side = (r - xI) * (x1 - xI) >= 0;
        double ex = first_side ? x1 : x2;
        double poly = ex == xI ? Q : yc + (Q - yc) * (r - ex) / (xI - ex);
        double t = (poly - yc) / (Q - yc);
        return Q > yc ? yc + hh * t / (t + 0.5) : yc - hh * t / (t + 0.5);
    };
    double S = fabs(x1 - x2) / 10;
    if (fabs(x2 - xa) / 3 < S) S = fabs(x2 - xa) / 3;
    if (fabs(x1 - xa) / 3 < S) S = fabs(x1 - xa) / 3;
    if (S <= 0) return false;
    double r = xa, U = 0, V = 0;
    bool fresh = true;
    int halvings = 0;
    for (long guard = 0; guard < 10000000; ++guard) {
        r += S;
        double cx = r, cy = height(r);
        rotapt(&cx, &cy, theta);
        if (cx == x || (fabs(cx - x) < 1e-9 && fabs(cx - x) / cx < 1e-8)) {
            *result = cy;
            return true;
        }
        if (fresh) {
            U = cx;
            V = cy;
            fresh = false;
            continue;
        }
        if ((cx < U && U < x) || (x < U && U < cx)) {
            S = -S;
            fresh = true;
            continue;
        }
        if ((U < x && x < cx) || (cx < x && x < U)) {
            if (fabs(S) < 1e-7 || halvings >= 500) {
                *result = V + (cy - V) * (x - U) / (cx - U);
                return true;
            }
            S = -S / 2;
            ++halvings;
            fresh = true;
        }
    }
    return false;
}

} // namespace

// The table's value at a fractional position: on the first and past the last
// segments the straight line (extrapolating), elsewhere a smooth curve
// through the two entries around x bent by their outer neighbours, or the
// straight line where the neighbours do not bend it one way.
double interpolate_fit(const double* table, int count, double x)
{
    if (count < 2) return count == 1 ? table[0] : 0;
    if (x < 0) x = 0;
    int b = static_cast<int>(x);
    if (b == 0 || b >= count - 1) {
        int e = b < count - 2 ? b : count - 2;
        return table[e] + (x - e) * (table[e + 1] - table[e]);
    }
    if (fabs(x - b) < 1e-11) return table[b];
    double straight = table[b] + (x - b) * (table[b + 1] - table[b]);
    if (b + 2 >= count) return straight;
    bool flat = true;
    for (int i = b - 1; i <= b + 2; ++i) flat = flat && fabs(table[i]) < 0.001;
    if (flat) return straight;
    double value;
    return smooth_point(table, b, x, &value) ? value : straight;
}

void ban_userdef_weighting_func()
{
    if (!userdef_weighting_func) return;
    userdef_weighting_func = 0;
    newln();
    newln();
    snprintf(junkstr, sizeof junkstr, "Note: weighting function re-set to default (k=%.5f)\n", konk);
    tojoin(junkstr);
    spewout();
}

double antizolf()
{
    if (xdozolf_stat) errmsg("Sorry, cannot calculate fit with extended implied weighting");
    if (actlandnc) errmsg("Sorry, cannot calculate fit with active landmark characters");
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (r.active) r.fit = r.packed ? 0 : 1 - r.fit;
    }
    for (int f = light_nfields - 1; f >= 0; --f) {
        bool two = f < light_nfields2;
        bool four = f >= 16 * light_nwords2 && f < light_nfields_used;
        if (!two && !four) continue;
        charcode_rec& r = charcodes[light_fieldchar[f]];
        int s = light_fieldsteps[f];
        if (two) r.fit += 1 - fitf_at(s + r.extra - 1);
        else r.fit = 1 - fitf_at(s + r.extra - r.minsteps);
    }
    double sum = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (r.active && r.minsteps != r.maxsteps) sum += r.weight * r.fit;
    }
    return sum;
}
