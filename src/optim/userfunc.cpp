// The parts of user-defined weighting functions that scoring needs: the
// total fit of a tree, dropping the function when new data arrive, and
// interpolation in a fit table. Reading and showing functions come with the
// weighting commands.
#include "optim/optmem.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/errors.h"
#include "shell/output.h"
#include <cstdio>

// Straight interpolation between the two entries around x (extrapolating
// along the last segment beyond the table).
double interpolate_fit(const double* table, int count, double x)
{
    if (count < 2) return count == 1 ? table[0] : 0;
    int b = static_cast<int>(x);
    if (b > count - 2) b = count - 2;
    if (b < 0) b = 0;
    return table[b] + (x - b) * (table[b + 1] - table[b]);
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
