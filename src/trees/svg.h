// SVG diagrams of the tag tree: "ttags &" and its additions "&+".
#pragma once
#include "trees/trees_state.h"
#include <string>

void save_tags_as_svg();                  // the part of "ttags" after "&"
int svg_msg_width(const char* text, bool multiline);
std::string xml_escape(const std::string& text);
