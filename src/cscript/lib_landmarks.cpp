// Landmark queries for C scripts: dimensions and number of points of a
// configuration, the factor, weight, largest distance and grid cell size of
// one of its points, the position of a point at a node as the last
// optimization left it, and landmark scores of a tree. A configuration is
// named by its matrix character; its points are numbered from 0, and a point
// number outside the configuration (negative ones too) is refused.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "data/data.h"
#include "data/data_state.h"
#include "landmarks/land_state.h"
#include "landmarks/landmarks.h"
#include "landmarks/landquery.h"
#include "optim/optim_state.h"
#include "trees/trees_state.h"
#include <vector>

static void landmarks_read()
{
    if (!datatag || !landnc) script_fail("No landmarks were read!");
}

// Character c (checked) must be a configuration; its number of points.
static int configuration(int c)
{
    if (!is_configuration(c)) script_fail("Char. %i is one-dimensional", c);
    return gnumrecs[goestoland[c]];
}

// Point p of configuration c, checked as the point values check it.
static void point_of(int c, int p)
{
    int points = configuration(c);
    if (p < 0 || p >= points) script_fail("Char. %i has only %i landmark points", c, points);
}

static double x_lmdims(int c)
{
    return guarded([&] {
        CheckCharNum(c);
        if (charcodes[c].type > 15) return is_configuration(c) ? static_cast<double>(landims[goestoland[c]]) : 0.0;
        return charcodes[c].cont ? 1.0 : 0.0;
    });
}

static double x_lmnpoints(int c)
{
    return guarded([&] {
        landmarks_read();
        CheckCharNum(c);
        return is_configuration(c) ? gnumrecs[goestoland[c]] - 1.0 : 0.0;
    });
}

// A value of point p of configuration c; lmfactor checks the character
// before it asks for landmarks, the others after.
static double point_value(int c, int p, double (*accessor)(int, int), bool character_first)
{
    return guarded([&] {
        if (character_first) CheckCharNum(c);
        landmarks_read();
        CheckCharNum(c);
        point_of(c, p);
        return accessor(c, p);
    });
}

static double x_lmfactor(int c, int p) { return point_value(c, p, giveme_a_land_factor, true); }
static double x_lmwt(int c, int p) { return point_value(c, p, giveme_a_land_wt, false); }
static double x_lmmaxdist(int c, int p) { return point_value(c, p, giveme_a_land_maxptdist, false); }

// The grid cell size of point p along an axis ('x', 'y' or 'z').
static double cell_size(int c, int p, int axis)
{
    return guarded([&] {
        CheckCharNum(c);
        point_of(c, p);
        return land_cell_size(c, p, axis);
    });
}

static double x_lmxcell(int c, int p) { return cell_size(c, p, 'x'); }
static double x_lmycell(int c, int p) { return cell_size(c, p, 'y'); }
static double x_lmzcell(int c, int p) { return cell_size(c, p, 'z'); }

// The position of point p at node n of tree t as the last landmark
// optimization left it (no tree is optimized here).
static double coordinate(int c, int p, int t, int n, int axis)
{
    return guarded([&] {
        CheckCharNum(c);
        int points = configuration(c);
        if (p < 0 || p >= points) script_fail("Only %d in char %d", points, c);
        CheckTreeNum(t);
        CheckTreeNod(t, n);
        return land_coordinate(c, p, n, axis);
    });
}

static double x_lmxcoord(int c, int p, int t, int n) { return coordinate(c, p, t, n, 'x'); }
static double x_lmycoord(int c, int p, int t, int n) { return coordinate(c, p, t, n, 'y'); }
static double x_lmzcoord(int c, int p, int t, int n) { return coordinate(c, p, t, n, 'z'); }

static double x_lmscore(int count, int t, ...)
{
    va_list ap;
    va_start(ap, t);
    return guarded([&] {
        std::vector<int> a = optional_numbers(count, ap);
        va_end(ap);
        landmarks_read();
        if (a.size() > 2) script_fail("too many arguments");
        CheckTreeNum(t);
        if (a.empty()) return lmarkscore_all(t);
        int c = a[0];
        CheckCharNum(c);
        int set = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
        if (xdozolf_stat && dozolf && set >= 0)
            script_fail("Cannot calculate score for character %d individually --it's part of a weight-set %d\nBut "
                        "note: you can stilll take the score value from a standard\n          table with "
                        "\"maketable\" and \"lmark lscore\"!",
                        c, set);
        int points = configuration(c);
        if (a.size() == 1) return lmarkscore_choice(t, goestoland[c], 0, 2000000000);
        int p = a[1];
        if (p < 0 || p >= points) script_fail("Char. %i has only %i landmark points", c, points);
        return lmarkscore_choice(t, goestoland[c], p, p + 1);
    });
}

#define ROW(fn, proto, help) {reinterpret_cast<const void*>(fn), proto, help, xargs::fixed, 0}
#define COORD_HELP(axis)                                                                                          \
    "double lm" axis "coord (int C, int L, int T, int N)Return " axis                                                \
    "-coordinate for character C, landmark L, at node N of\ntree T. This uses the value in the last "              \
    "optimization;\nit does not optimize trees de-novo.  If no tree has been \noptimized, results are undefined " \
    "(use with care)"
static const xfunction_rec landmark_rows[] = {
    ROW(x_lmdims, "double lmdims(int);",
        "double lmdims (int C)Number of dimensions (0 discrete; 1 continuous) of char C"),
    ROW(x_lmfactor, "double lmfactor(int,int);",
        "double lmfactor (int C, int L)Return factor for landmark L, in character (=config.) C"),
    ROW(x_lmmaxdist, "double lmmaxdist(int,int);",
        "double lmmaxdist (int C, int L)Return maximum point distance, character C, landmark L"),
    ROW(x_lmnpoints, "double lmnpoints(int);",
        "double lmnpoints (int C)Number of points (=landmarks) in character C, minus 1"),
    {reinterpret_cast<const void*>(x_lmscore), "double lmscore(int,...);",
     "double lmscore (int T, ... [int C, int L] )Landmark score (all landmark configs.) for tree T.  If arg2\ngiven, "
     "then score for character C. If arg3 given,\nscore for individual landmark L of character C",
     xargs::numbers, 1},
    ROW(x_lmwt, "double lmwt(int,int);", "double lmwt (int C, int L)Weight for character C, landmark L"),
    ROW(x_lmxcell, "double lmxcell(int,int);",
        "double lmxcell (int C, int L)Cell size along x dimension, for character C, landmark L"),
    ROW(x_lmxcoord, "double lmxcoord(int,int,int,int);", COORD_HELP("x")),
    ROW(x_lmycell, "double lmycell(int,int);",
        "double lmycell (int C, int L)Cell size along y dimension, for character C, landmark L"),
    ROW(x_lmycoord, "double lmycoord(int,int,int,int);", COORD_HELP("y")),
    ROW(x_lmzcell, "double lmzcell(int,int);",
        "double lmzcell (int C, int L)Cell size along z dimension, for character C, landmark L"),
    ROW(x_lmzcoord, "double lmzcoord(int,int,int,int);", COORD_HELP("z")),
};
#undef COORD_HELP
#undef ROW

xfamily landmark_functions() { return {landmark_rows, static_cast<int>(std::size(landmark_rows))}; }
