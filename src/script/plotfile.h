// The plot file of the graphs of variables: opening it with its header,
// writing to it, checking every write, closing it with its end; and the
// drawing primitives the 2-D and 3-D plots share (pens, symbols, lines,
// point numbers, text inserts, per-point colours and sizes).
#pragma once
#include "script/graph_state.h"
#include <cstddef>
#include <cstdio>
#include <string>

// --- the file ---------------------------------------------------------------------------
void plot_out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes an open plot file, then opens name, writes the header (and the
// title when not empty) and reports it. The file is written under a
// temporary name beside name and renamed over it when closed whole.
void open_plot_file(const char* name, const char* title);
// Writes the end of the open plot file and closes it; a failed write or close
// is an error (the file is closed all the same).
void close_SVG_diagram();
// After a command wrote to the plot file: flushes it; a failed write closes
// the file (the name keeps its old file) and is an error.
void check_plot_writes();
// At the end of the program: an open plot file is finished, not left cut; one
// that cannot be written is lost output (shell/errors.h).
void finish_plot_file();
// Flushes f: false when any write to it or the flush failed.
bool svg_writes_ok(FILE* f);

// A text of a plot (title, legend, insert) from the input: up to ';' (taken),
// leading blanks skipped when asked, at most max characters, else the error
// too_long.
std::string plot_text_input(size_t max, const char* too_long, bool skip_blanks);

// The room a legend of numbers takes at a font size, in pixels: digits,
// signs and points are at most 0.62 of the size wide in the usual fonts.
double legend_width(const char* text, double font);
// The room any text takes at a font size, in pixels: the widest advance of
// each character among the usual Verdana and its stand-in DejaVu Sans, a full
// em for a character beyond ASCII. Texts are shrunk by it to fit their room.
double text_width(const char* text, double font);
// The font size, at most font, at which text fits into room pixels (font
// itself when the text is empty or there is no room at all).
double font_to_fit(const char* text, double font, double room);
// The attribute that gives a text element its own font size: ' font-size="S"'.
std::string font_size_attribute(double size);

// A title written at x on the top line of cell column c (the file's title,
// "var!!"): the font size attribute to give it, empty while the file's font
// (26) lets it end within the column, else a smaller size that does.
std::string plot_title_font(const char* title, double x, int column);

// --- the cell of the current plot -------------------------------------------------------
double plot_cell_x0();                    // left edge of the drawing area (whole pixels)
double plot_cell_y0();                    // top edge

// --- pens and symbols ---------------------------------------------------------------------
void plot_SVG_SetPen();                   // axes and ticks
void plot_SVG_SetUserlinePen(int i);
void plot_SVG_Set_Connecting_Pen(int width, int r, int g, int b);
// symbol: 0 circle, 1 square, 2 diamond; 3 or more (or negative) a diamond
// placed as plot_SVG_Circle says.
void plot_SVG_SetCircle(int symbol, int size, int r, int g, int b);
void plot_SVG_Circle(double x, double y); // the symbol, and the number legisat beside it
void plot_SVG_MoveToEx(double x, double y);
void plot_SVG_LineTo(double x, double y); // from the pen position (nothing with thickness 0)
// A text insert at (x, y) pixels; with_font opens the element with the font
// size of the plot (the lines-only plots).
void plot_text_insert(const graph_usertext_rec& t, double x, double y, bool with_font);

// --- per-point formats --------------------------------------------------------------------
// The colour code of point i (array indpenRGB): R, G, B from its low three
// bytes; returns the symbol its top byte asks for (svg_usesquares when 0).
int set_ray_color_code(int i, int& r, int& g, int& b);
int set_ray_symbol_size(int i);           // from the array indpensiz
// Symbol sizes (pixels, the radius or half side) are refused below 0 and
// above MAX_SYMBOL_SIZE, where twice the size would leave the int range.
constexpr int MAX_SYMBOL_SIZE = 100000;
int checked_symbol_size(int size);        // size itself when it is within range
void check_symbol_sizes(int n);           // the first n sizes of indpensiz
