// Graphs of variables: "var+" (a text graph of one or two arrays, and an SVG
// plot of them when a plot file is open), the "var!" forms (the plot file,
// its grid of cells, fonts, line thickness, titles), and the parts of their
// syntax that the 3-D graphs share.
#pragma once

void graphcom(int c);                     // "var+" and "var!", c the '+' or '!' not yet read
void graphs_startup();                    // lends "var" and "set" their graph forms

// --- shared with the 3-D graphs -------------------------------------------------------------
// After the '*' of a background or floor: '(' R G B ')' into
// graph_usercolor_background; unclosed: the error without the ')'.
void read_background_color(const char* unclosed);
// The user items ('/' lines and '\' text inserts) with 2 or 3 coordinates per
// point; the counts start from 0.
void read_user_items(int coords);
// An optional bracket of limits: '[' ['!'] MIN MAX ['/' D [N]] ']'; '!' sets
// skip_bit in SVG_skip_auto_legends. False when no bracket follows.
bool read_axis_bracket(int skip_bit, double& lo, double& hi, double& division, int& subdivision);
// Refuses divisions that would draw more than MAX_GRAPH_TICKS ticks or grid
// lines between lo and hi.
void check_divisions(double division, double lo, double hi, char axis);
// The offsets that push the end of a connecting line a little further along
// it (f and g: the push in pixels along x and y).
void connecting_offsets(double dx, double dy, double f, double g, double& ox, double& oy);
