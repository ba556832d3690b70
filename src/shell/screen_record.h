// What the program has written on the terminal's screen, kept as rows of
// text so that the screen can be drawn again when the terminal is resized,
// and the cut of every row at the screen's width. It knows nothing of the
// terminal itself: the screen module feeds it and writes what it returns.
#pragma once
#include <cstddef>
#include <deque>
#include <string>

class screen_record {
public:
    // Text on its way to the screen. Rows are cut at width - 1 columns (no
    // cut when width < 1); what is cut is neither written nor kept. Returns
    // the text to write. Line ends, carriage returns, backspaces and tabs move
    // as on the terminal; escape sequences and other control characters pass
    // through unkept.
    std::string put(const char* text, size_t n, int width);
    // The current row becomes this row, written by other means (the line
    // editor's line), and is finished.
    void finish_row(const std::string& row);
    void clear();
    // The text that draws the kept rows again on a cleared screen with the
    // cursor at its top left: the last of them that fit in `rows` rows, each
    // cut at width - 1 columns. With the current row, the cursor ends where
    // it was in that row; without it (a line editor draws its own line
    // there), at the start of the row below the finished ones.
    std::string redraw(int rows, int width, bool with_current) const;

    static constexpr size_t MAX_ROWS = 500;   // finished rows kept
    static constexpr size_t MAX_WIDTH = 1024; // columns kept of a row

private:
    void put_char(char c);
    std::deque<std::string> finished;
    std::string current;
    size_t column = 0;
    int escape = 0;                       // 1 after ESC, 2 inside a control sequence, 3 one byte to pass
};
