// SVG diagrams of the tag tree: "ttags &" and its additions "&+".
#pragma once
#include "trees/trees_state.h"
#include <string>

void save_tags_as_svg();                  // the part of "ttags" after "&"

// What one diagram of the tag tree is drawn with beside the style settings
// (svg_thickness, svg_fontsize and the other svg_ globals of trees_state.h):
// the option words of "ttags &" that hold for one file only.
struct svg_options {
    bool colors = false;                  // tags read as colour codes ("colors")
    int shift = 0;                        // the whole drawing moved right ("shift")
    int legshift = 0;                     // labels moved right, left when negative ("legshift")
    bool italics = false, bitalics = false;
    bool xysave = false;                  // the file stays open for "&+"
    bool store_positions = false;         // "xysave" named a variable of the scripting language
    std::string caption;
};
// Draws the tag tree into the SVG file name (a plain file name: nothing in it
// is read as an option), closing the file of an earlier diagram first. The
// file is written under a temporary name beside name and renamed over it when
// whole: a run killed meanwhile leaves the old file, and a link at name is
// replaced, not written through. With o.xysave the file stays open until the
// next diagram, "ttags &;" or the end of the program. Errors: "No tree-tags
// defined!", "Cannot open file", "Could not write to SVG file".
void write_tags_svg(const char* name, const svg_options& o = {});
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
