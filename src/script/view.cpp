// The view matrices of three-dimensional drawings (tilt and rotation); the
// drawings themselves belong to their commands.
#include "script/view.h"
#include <cmath>

static double trig(double v) { return std::fabs(v) < 1e-7 ? 0.0 : v; }

void change_tilt_rot()
{
    if (tilt > 90) tilt = 90;
    if (tilt < 0) tilt = 0;
    if (rot > 90) rot = 90;
    if (rot < 0) rot = 0;
    double t = tilt * 3.141592654 / 180, r = rot * 3.141592654 / 180;
    double ct = trig(std::cos(t)), st = trig(std::sin(t)), cr = trig(std::cos(r)), sr = trig(std::sin(r));
    const double x[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
    const double y[3][3] = {{1, 0, 0}, {0, ct, -st}, {0, -st, ct}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            xrotmat[i][j] = x[i][j];
            yrotmat[i][j] = y[i][j];
        }
}
