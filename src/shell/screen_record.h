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
    // cut when width < 1); what is cut is neither written nor kept, and a
    // row written again at a narrower width keeps nothing beyond it (the
    // terminal has no such columns). Returns the text to write. Line ends,
    // carriage returns, backspaces and tabs move as on the terminal; escape
    // sequences and other control characters pass through unkept. With wrap
    // (a question, a prompt), a row that would pass the cut goes on to the
    // next row instead, broken at a blank where a word would not fit; the
    // blanks at a break are dropped. Such rows wrap again when redrawn.
    std::string put(const char* text, size_t n, int width, bool wrap = false);
    // The current row becomes this row, written by other means (the line
    // editor's line), and is finished.
    void finish_row(const std::string& row);
    void clear();
    // The text that draws the kept rows again on a cleared screen with the
    // cursor at its top left: the last of them that fit in `rows` rows, each
    // cut at width - 1 columns (a row written wrapping is broken over as many
    // rows as it needs). With the current row, the cursor ends where it was
    // in that row; without it (a line editor draws its own line there), at
    // the start of the row below the finished ones.
    std::string redraw(int rows, int width, bool with_current) const;

    static constexpr size_t MAX_ROWS = 500;   // finished rows kept
    static constexpr size_t MAX_WIDTH = 1024; // columns kept of a row

private:
    struct kept_row {
        std::string text;
        bool wraps = false;               // written wrapping: broken, not cut, when drawn again
    };
    void put_char(char c);
    void end_row();
    std::deque<kept_row> finished;
    std::string current;
    bool current_wraps = false;
    size_t column = 0;
    int escape = 0;                       // 1 after ESC, 2 inside a control sequence, 3 one byte to pass
};
