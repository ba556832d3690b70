// Lines of saved text (matrix rows, costs, names) can be far longer than the
// output layer's staging line: they are sent in pieces that continue the same
// line, and end as a line of words does (a blank and the line end).
#pragma once
#include "shell/output.h"
#include <string>

struct long_line {
    std::string text;
    void add(const char* s)
    {
        text += s;
        if (text.size() > 900) flush();
    }
    void add(const std::string& s) { add(s.c_str()); }
    void flush()
    {
        if (!text.empty()) joinem(text);
        text.clear();
    }
    void end()
    {
        flush();
        newln();
    }
};
