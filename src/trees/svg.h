// SVG diagrams of the tag tree: "ttags &" and its additions "&+".
#pragma once
#include "trees/trees_state.h"
#include <string>

void save_tags_as_svg();                  // the part of "ttags" after "&"
// The tag tree saved as an SVG file of the given name, its tags read as
// colour codes, with branches and fonts of the given sizes (kept as the
// settings of "ttags &", as those words would set them).
void save_tags_as_svg_file(const std::string& name, int thickness, int fontsize);
int svg_msg_width(const char* text, bool multiline);
std::string xml_escape(const std::string& text);

// The scripting language lends "xysave" a two-dimensional variable: the first
// reads and checks it before the layout, the second stores the x and y pixel
// position of every node of the tag tree into it after the layout. Null until
// the language sets them.
extern void (*svg_coordinates_variable)();
extern void (*svg_store_coordinates)(const int* xs, const int* ys);
