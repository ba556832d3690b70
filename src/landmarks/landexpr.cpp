// The scripting expressions of the landmark characters: whether a character
// is a configuration, its dimensions and points, the factor, weight, largest
// distance, optimized coordinates and grid cell size of a landmark, the error
// margin of searches and the landmark score of a tree. The values come from
// landquery.cpp, landerr.cpp and landscore.cpp; the scripting language reads
// them through the table registered here.
#include "landmarks/landexpr.h"
#include "data/data.h"
#include "landmarks/land_state.h"
#include "landmarks/landerr.h"
#include "landmarks/landmarks.h"
#include "landmarks/landquery.h"
#include "optim/optim_state.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"

static void landmarks_needed()
{
    if (!datatag || !landnc) errmsg("No landmarks were read!");
}

static int bracketed_char()
{
    openbra();
    int c = imacnu();
    isachar(c);
    matchbra();
    return c;
}

static double islmark_expr(const char*)
{
    if (!datatag) errmsg("No landmarks were read!");
    int c = bracketed_char();
    return is_configuration(c) ? 1 : 0;
}

static double lmdims_expr(const char*)
{
    landmarks_needed();
    int c = bracketed_char();
    if (charcodes[c].type > 15) return goestoland[c] >= 0 ? landims[goestoland[c]] : 0;
    return charcodes[c].cont ? 1 : 0;
}

static double lmnchar_expr(const char*) { return landnc - 1; }

static double lmnpoints_expr(const char*)
{
    landmarks_needed();
    int c = bracketed_char();
    if (!goestoland || goestoland[c] < 0) return 0;
    return gnumrecs[goestoland[c]] - 1;
}

// "lmfactor", "lmwt", "lmmaxdist" [C L]: values of one landmark.
static double landmark_value_expr(const char* name)
{
    landmarks_needed();
    openbra();
    int c = imacnu();
    isachar(c);
    if (!goestoland || goestoland[c] < 0) myerr("Char. %i is one-dimensional", c);
    int L = imacnu(), points = gnumrecs[goestoland[c]];
    if (L < 0 || L >= points) myerr("Char. %i has only %i landmark points", c, points);
    matchbra();
    if (name[2] == 'f') return giveme_a_land_factor(c, L);
    if (name[2] == 'w') return giveme_a_land_wt(c, L);
    return giveme_a_land_maxptdist(c, L);
}

// "lmxcoord" ... and "lmxcell" ...: the axis is the third letter.
static double landmark_coord_expr(const char* name)
{
    landmarks_needed();
    return giveme_a_coord(name[2]);
}

static double landmark_cell_expr(const char* name)
{
    landmarks_needed();
    return giveme_a_cellsize(name[2]);
}

// "lmerror" [N]: a statistic of the estimate errors of the last search, or
// without N the error margin in percent.
static double lmerror_expr(const char*)
{
    if (!next_is('[')) return plandsch_errmarg * 100;
    openbra();
    int n = imacnu();
    matchbra();
    if (n < 0 || n > 4) errmsg("Landmark error margin is 0-4");
    return landmark_error_statistic(n);
}

// "lmscore" [T], [T C] or [T C L]: the landmark score of tree T, of
// configuration C, or of its landmark L.
static double lmscore_expr(const char*)
{
    if (!datatag || !landnc) errmsg("Cannot calculate lmscore for datasets with no landmarks!");
    openbra();
    int t = imacnu();
    isatree(t);
    if (!digit_follows()) {
        matchbra();
        return lmarkscore_all(t);
    }
    int c = imacnu();
    isachar(c);
    int set = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
    if (dozolf && xdozolf_stat && set >= 0)
        errmsg("Cannot calculate score for character", intvert(c), "individually --it's part of a weight-set",
               intvert(set),
               "But note: you can stilll take the score value from a standard\n          table with \"maketable\" and "
               "\"lmark lscore\"!");
    if (!is_configuration(c)) myerr("Char. %i is one-dimensional", c);
    int points = gnumrecs[goestoland[c]];
    int first = 0, end = 2000000000;
    if (!next_is(']')) {
        first = imacnu();
        if (first < 0 || first >= points) myerr("Char. %i has only %i landmark points", c, points);
        end = first + 1;
    }
    matchbra();
    return lmarkscore_choice(t, goestoland[c], first, end);
}


void landmark_expressions()
{
    static const expression_rec rows[] = {
        {"islmark", islmark_expr},          {"lmdims", lmdims_expr},           {"lmnchar", lmnchar_expr},
        {"lmnpoints", lmnpoints_expr},      {"lmfactor", landmark_value_expr}, {"lmwt", landmark_value_expr},
        {"lmmaxdist", landmark_value_expr}, {"lmxcoord", landmark_coord_expr}, {"lmycoord", landmark_coord_expr},
        {"lmzcoord", landmark_coord_expr},  {"lmxcell", landmark_cell_expr},   {"lmycell", landmark_cell_expr},
        {"lmzcell", landmark_cell_expr},    {"lmerror", lmerror_expr},         {"lmscore", lmscore_expr},
        {nullptr, nullptr},
    };
    add_expressions(rows);
}
