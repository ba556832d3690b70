// The rows the program has written on the screen, for drawing them again
// after a resize, and the cut of rows at the screen's width. The terminal is
// in raw mode while the screen is open, so the program ends its lines with
// "\n\r"; a line end is taken as the start of a new row.
#include "shell/screen_record.h"
#include <algorithm>
#include <vector>

void screen_record::clear()
{
    finished.clear();
    current.clear();
    current_wraps = false;
    column = 0;
    escape = 0;
}

void screen_record::end_row()
{
    finished.push_back({current, current_wraps});
    if (finished.size() > MAX_ROWS) finished.pop_front();
    current.clear();
    current_wraps = false;
    column = 0;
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

static bool word_char(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u > ' ' && u != 127;
}

std::string screen_record::put(const char* text, size_t n, int width, bool wrap)
{
    std::string out;
    out.reserve(n);
    size_t limit = width > 0 ? static_cast<size_t>(width - 1) : static_cast<size_t>(-1);
    // what the row holds beyond the screen's width is gone from the screen
    if (current.size() > limit) current.resize(limit);
    if (column > limit) column = limit;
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
            end_row();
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
        } else if (wrap) {
            if (c == ' ') {
                // a break before the next word when it would not fit; blanks
                // that reach the cut are dropped
                size_t word = i;
                while (word < n && text[word] == ' ') ++word;
                size_t end = word;
                while (end < n && word_char(text[end])) ++end;
                bool fits = column + (word - i) + (end - word) <= limit;
                if (end > word && !fits && column > 0 && end - word <= limit) {
                    end_row();
                    current_wraps = true;
                    out += "\n\r";
                    i = word - 1;
                } else if (column < limit) {
                    put_char(c);
                    out += c;
                }
                continue;
            }
            if (column >= limit && column > 0) {
                end_row();
                out += "\n\r";
            }
            current_wraps = true;
            put_char(c);
            out += c;
        } else if (column < limit) {
            put_char(c);
            out += c;
        }
    }
    return out;
}

// A row written wrapping, broken into rows of at most cut columns. A
// finished row breaks at blanks, as it was written (the blanks at a break
// and at its end take no room); the current row, where the cursor stands,
// at the cut.
static std::vector<std::string> pieces_of(const std::string& text, size_t cut, bool finished)
{
    std::vector<std::string> pieces;
    if (!finished) {
        for (size_t at = 0; at < text.size() || pieces.empty(); at += cut) pieces.push_back(text.substr(at, cut));
        return pieces;
    }
    size_t end = text.find_last_not_of(' ');
    end = end == std::string::npos ? 0 : end + 1;
    size_t at = 0;
    while (at < end) {
        size_t take = std::min(cut, end - at);
        if (at + take < end && text[at + take] != ' ') {
            size_t blank = text.rfind(' ', at + take);
            if (blank != std::string::npos && blank > at) take = blank - at;
        }
        size_t piece_end = at + take;
        while (piece_end > at && text[piece_end - 1] == ' ') --piece_end;
        pieces.push_back(text.substr(at, piece_end - at));
        at += take;
        while (at < end && text[at] == ' ') ++at;
    }
    if (pieces.empty()) pieces.emplace_back();
    return pieces;
}

std::string screen_record::redraw(int rows, int width, bool with_current) const
{
    size_t cut = width > 1 ? static_cast<size_t>(width - 1) : 1;
    size_t room = rows > 1 ? static_cast<size_t>(rows - 1) : 0;
    // the current row, broken when it wraps: its first pieces take rows
    std::vector<std::string> now;
    if (with_current) now = current_wraps ? pieces_of(current, cut, false) : std::vector<std::string>{current.substr(0, cut)};
    size_t above = now.empty() ? 0 : now.size() - 1;
    room = room > above ? room - above : 0;
    std::vector<std::string> shown;       // the rows drawn, from the bottom up
    for (size_t i = finished.size(); i-- > 0 && shown.size() < room;) {
        const kept_row& row = finished[i];
        std::vector<std::string> parts =
            row.wraps ? pieces_of(row.text, cut, true) : std::vector<std::string>{row.text.substr(0, cut)};
        for (size_t p = parts.size(); p-- > 0 && shown.size() < room;) shown.push_back(parts[p]);
    }
    std::string out;
    for (size_t i = shown.size(); i-- > 0;) {
        out += shown[i];
        out += "\n\r";
    }
    if (with_current) {
        for (size_t p = 0; p + 1 < now.size(); ++p) {
            out += now[p];
            out += "\n\r";
        }
        size_t offset = above * cut;
        size_t in_last = column > offset ? std::min(column - offset, cut) : 0;
        out += now.back();
        out += '\r';
        out += now.back().substr(0, in_last);
    }
    return out;
}
