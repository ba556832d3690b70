// Settings and state of the graphs of variables ("var+", "var!", "var|"):
// the look of plots, which persists between calls, the open plot file, the
// plot request that one call fills and the writers read, its user lines and
// text inserts, and the box of the last 3-D view. One row per global;
// shell/state_block.h says what the life column means. The sizes of the grid
// of plots and have_svg_file are script/vars.h's ("var \" sets them).
#pragma once
#include "script/script_state.h"
#include "shell/safefile.h"
#include <cstdint>
#include <cstdio>

constexpr int MAX_GRAPH_USERLINES = 15;
constexpr int MAX_GRAPH_USERTEXT = 10;
constexpr int MAX_GRAPH_TEXT = 5000;      // characters of one text insert
constexpr int MAX_GRAPH_TITLE = 1000;     // characters of a title
constexpr int MAX_GRAPH_TICKS = 10000;    // tick marks or grid lines along one axis

struct graph_usertext_rec {
    const char* text;                     // in the arena, for the command that defined it
    double x, y, z;                       // data units (z for 3-D views only)
    double angle;                         // degrees
    double width;                         // stroke width
    uint32_t color;                       // R in the low byte, G, B
};

// Per-point format of a 3-D series: size, colour and symbol.
struct indpen_rec {
    int32_t size;
    unsigned char r, g, b, symbol;
};

#define GRAPH_STATE(X, A) \
    /* --- the look of plots, kept between calls ("var!" forms and "var+" symbol parts) --- */ \
    X(setting, int, svg_at_column, 0)                        /* cell of the grid the next plot goes to */ \
    X(setting, int, svg_at_row, 0)                                                                     \
    X(setting, double, SVG_mainfonsiz, 26.0)                 /* axis legends and text inserts; 0: no legends; "var!:" */ \
    X(setting, double, SVG_legfonsiz, 0.0)                   /* numbers beside points; 0: none; "var!>" */ \
    X(setting, double, SVG_leg_xshif, 5.0)                   /* offset of a point's number (right) */ \
    X(setting, double, SVG_leg_yshif, 3.0)                   /* offset of a point's number (up) */ \
    X(setting, double, svg_user_line_thickness, 1.0)         /* axes and ticks; 0: no line at all; "var!*" */ \
    X(setting, int, svg_usesquares, 0)                       /* symbol: 0 circle, 1 square, 2 diamond, 3 connecting line */ \
    X(setting, int, plottercolorR, 0)                        /* colour of the points */ \
    X(setting, int, plottercolorG, 0)                                                                  \
    X(setting, int, plottercolorB, 0)                                                                  \
    /* --- the plot file --- */ \
    X(state, safe_output, svg_fp, {})                        /* open while have_svg_file; renamed when closed */ \
    A(state, char, svg_filename, [2048], {})                 /* its name, for messages */ \
    /* --- one plot request ("var+", "var|") --- */ \
    X(state, int, svgx, -1)                                  /* first cell of the X array */ \
    X(state, int, svgy, -1)                                  /* of the Y array; -1 with one array */ \
    X(state, int, svgz, -1)                                  /* of the Z array (3-D) */ \
    X(state, int, svgdojustone, 0)                           /* one array: Y against its index */ \
    X(state, double, svgmindi, 0)                            /* number of points */ \
    X(state, double, svgsmlx, 0)                             /* limits of the axes */ \
    X(state, double, svglrgx, 0)                                                                       \
    X(state, double, svgsmly, 0)                                                                       \
    X(state, double, svglrgy, 0)                                                                       \
    X(state, double, svgsmlz, 0)                                                                       \
    X(state, double, svglrgz, 0)                                                                       \
    X(state, double, xdivisionis, 0)                         /* distance between ticks; 0 none */ \
    X(state, double, ydivisionis, 0)                                                                   \
    X(state, double, zdivisionis, 0)                                                                   \
    X(state, int, xsubdivisionis, 0)                         /* every how many ticks a long one; 0 none */ \
    X(state, int, ysubdivisionis, 0)                                                                   \
    X(state, int, zsubdivisionis, 0)                                                                   \
    X(state, int, SVG_skip_auto_legends, 0)                  /* bit 1 no X legends, 2 no Y, 4 no Z */ \
    X(state, int, svgpensize, 5)                             /* symbol size in pixels */ \
    X(state, int, svgback_color, 0)                          /* 0 none, 1 grey, 2 graph_usercolor_background */ \
    X(state, uint32_t, graph_usercolor_background, 0)        /* R in the low byte, G, B */ \
    X(state, int, indpensiz, -1)                             /* first cell of per-point sizes; -1 none */ \
    X(state, int, indpenRGB, -1)                             /* first cell of per-point colour codes; -1 none */ \
    X(state, int, SVG_x_ray_shift, 0)                        /* values skipped at the start of X */ \
    X(state, indpen_rec*, indpen, nullptr)                   /* per-point formats of a 3-D call (arena) */ \
    /* --- user lines and text inserts of the call --- */ \
    X(state, int, num_graph_userlines, 0)                                                              \
    A(state, double, graph_userlines_from_x, [MAX_GRAPH_USERLINES], {})                                \
    A(state, double, graph_userlines_from_y, [MAX_GRAPH_USERLINES], {})                                \
    A(state, double, graph_userlines_from_z, [MAX_GRAPH_USERLINES], {})                                \
    A(state, double, graph_userlines_to_x, [MAX_GRAPH_USERLINES], {})                                  \
    A(state, double, graph_userlines_to_y, [MAX_GRAPH_USERLINES], {})                                  \
    A(state, double, graph_userlines_to_z, [MAX_GRAPH_USERLINES], {})                                  \
    A(state, uint32_t, graph_userlines_RGB, [MAX_GRAPH_USERLINES], {})    /* R in the low byte */      \
    A(state, double, graph_userlines_width, [MAX_GRAPH_USERLINES], {})    /* 0: black, width 1 */       \
    X(state, int, num_graph_usertext, 0)                                                               \
    A(state, graph_usertext_rec, graph_usertext, [MAX_GRAPH_USERTEXT], {})                             \
    /* --- the pen --- */ \
    X(state, double, plot_pen_x, 0)                          /* where the next line starts */ \
    X(state, double, plot_pen_y, 0)                                                                    \
    X(state, int, legisat, -1)                               /* number written beside the next point; -1 none */ \
    /* --- the box of the last 3-D view --- */ \
    X(state, double, gloxmin, 0)                                                                       \
    X(state, double, gloxmax, 0)                                                                       \
    X(state, double, gloymin, 0)                                                                       \
    X(state, double, gloymax, 0)                                                                       \
    X(state, double, glozmin, 0)                                                                       \
    X(state, double, glozmax, 0)                                                                       \
    X(state, double, gfactorx, 0)                            /* pixels per data unit */ \
    X(state, double, gfactory, 0)                                                                      \
    X(state, double, gfactorz, 0)                                                                      \
    X(state, double, linexshif, 0)                              /* pixel offset of the projected origin */ \
    X(state, double, lineyshif, 0)                                                                        \
    X(state, double, curxpos, 0)                                /* position of the cell */ \
    X(state, double, curypos, 0)
VUK_STATE_BLOCK(GRAPH_STATE, graph)
