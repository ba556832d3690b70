// The rows the program has written on the screen, for drawing them again
// after a resize, and the cut of rows at the screen's width. The terminal is
// in raw mode while the screen is open, so the program ends its lines with
// "\n\r"; a line end is taken as the start of a new row.
#include "shell/screen_record.h"
#include <algorithm>

void screen_record::clear()
{
    finished.clear();
    current.clear();
    column = 0;
    escape = 0;
}

void screen_record::finish_row(const std::string& row)
{
    current = row.substr(0, MAX_WIDTH);
    column = current.size();
    put("\n", 1, 0);
}

void screen_record::put_char(char c)
{
    if (column >= MAX_WIDTH) {
        ++column;
        return;
    }
    if (current.size() < column) current.resize(column, ' ');
    if (column < current.size()) current[column] = c;
    else current += c;
    ++column;
}

std::string screen_record::put(const char* text, size_t n, int width)
{
    std::string out;
    out.reserve(n);
    size_t limit = width > 0 ? static_cast<size_t>(width - 1) : static_cast<size_t>(-1);
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        auto u = static_cast<unsigned char>(c);
        if (escape) {
            out += c;
            if (escape == 1) escape = c == '[' ? 2 : c == '(' || c == ')' ? 3 : 0;
            else if (escape == 2) escape = u >= 0x40 && u <= 0x7e ? 0 : 2;
            else escape = 0;
            continue;
        }
        if (c == '\n') {
            finished.push_back(current);
            if (finished.size() > MAX_ROWS) finished.pop_front();
            current.clear();
            column = 0;
            out += c;
        } else if (c == '\r') {
            column = 0;
            out += c;
        } else if (c == '\b') {
            if (column) --column;
            out += c;
        } else if (c == '\t') {
            // the cursor moves to the next tab stop, over what is there
            column = std::min((column / 8 + 1) * 8, std::min(limit, MAX_WIDTH));
            if (current.size() < column) current.resize(column, ' ');
            out += c;
        } else if (c == 27) {
            escape = 1;
            out += c;
        } else if (u < ' ' || u == 127) {
            out += c;
        } else if (column < limit) {
            put_char(c);
            out += c;
        }
    }
    return out;
}

std::string screen_record::redraw(int rows, int width, bool with_current) const
{
    size_t cut = width > 1 ? static_cast<size_t>(width - 1) : 1;
    size_t room = rows > 1 ? static_cast<size_t>(rows - 1) : 0;
    size_t shown = std::min(finished.size(), room);
    std::string out;
    for (size_t i = finished.size() - shown; i < finished.size(); ++i) {
        out += finished[i].substr(0, cut);
        out += "\n\r";
    }
    if (with_current) {
        out += current.substr(0, cut);
        out += '\r';
        out += current.substr(0, std::min(column, cut));
    }
    return out;
}
