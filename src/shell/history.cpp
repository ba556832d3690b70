// The line editor that reads typed lines, with recall of the last 56 commands
// and completion from them, and the history file ".vuk_history" in the home
// directory. The editor draws on the terminal through standard error while
// the curses screen holds the keyboard in single-key mode.
#include "shell/history.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <unistd.h>

static const char* const HISTORY_FILE = ".vuk_history";

// --- history state ------------------------------------------------------------------------
#define HISTORY_FILE_STATE(X, A) \
    A(state, char, command_history, [HISTORY_LINES][HISTORY_WIDTH + 1], {}) \
    X(state, int, history_count, 0)                          /* entries in use */ \
    X(state, int, history_next, 0)                           /* entry the next line overwrites once all are used */ \
    X(state, int, history_pos, 0)                            /* recall position, counted from the oldest entry */ \
    X(state, int, history_read, 0)                           /* the history file was read in this run */ \
    /* the line on the screen */ \
    X(state, std::string, shown_line, {})                    /* prompt and line as on the screen */ \
    X(state, size_t, prompt_len, 0) \
    X(state, size_t, cur_off, 0)                             /* cursor offset in shown_line */ \
    X(state, int, cur_row, 0)                                /* cursor row, counted from the prompt's row */ \
    X(state, std::string, line_rest, {})                     /* what the caller's buffer did not hold of the last line */
VUK_FILE_STATE(HISTORY_FILE_STATE)

// Entry i counted from the oldest.
static char* entry(int i)
{
    int slot = history_count < HISTORY_LINES ? i : (history_next + i) % HISTORY_LINES;
    return command_history[slot];
}

int history_size() { return history_count; }
const char* history_entry(int i) { return i >= 0 && i < history_count ? entry(i) : nullptr; }

void forget_history()
{
    history_count = history_next = history_pos = 0;
    history_read = 0;
}

void remember_command(const char* line)
{
    for (int i = 0; i < history_count; ++i) {
        if (!strcmp(entry(i), line)) {
            history_pos = i + 1;
            return;
        }
    }
    char* slot;
    if (history_count < HISTORY_LINES) {
        slot = command_history[history_count++];
    } else {
        slot = command_history[history_next];
        history_next = (history_next + 1) % HISTORY_LINES;
    }
    snprintf(slot, HISTORY_WIDTH + 1, "%s", line);
    history_pos = history_count;
}

bool homefile(std::string& path, const char* name)
{
    const char* home = getenv("HOME");
    if (!home || !*home) return false;
    path = home;
    path += '/';
    path += name;
    return true;
}

void read_cmd_history()
{
    history_read = 1;
    history_count = history_next = history_pos = 0;
    std::string path;
    if (!homefile(path, HISTORY_FILE)) return;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return;
    std::string text;
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, f)) > 0 && text.size() < (1u << 20);) text.append(block, n);
    fclose(f);
    size_t at = 0;
    long wanted = 0;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
        if (wanted < 100000) wanted = wanted * 10 + (text[at] - '0');
        ++at;
    }
    if (!at) return;  // a file that does not begin with a number holds nothing
    if (at < text.size() && text[at] == ' ') ++at;
    for (long k = 0; k < wanted && history_count < HISTORY_LINES && at < text.size(); ++k) {
        size_t end = at;
        while (end < text.size() && text[end] != 1 && text[end] != 0) ++end;
        std::string line = text.substr(at, std::min<size_t>(end - at, HISTORY_WIDTH));
        if (!line.empty()) snprintf(command_history[history_count++], HISTORY_WIDTH + 1, "%s", line.c_str());
        if (end >= text.size() || text[end] == 0) break;
        at = end + 1;
    }
    history_pos = history_count;
}

void save_cmd_history()
{
    // Only a run that read typed lines has anything to add; any other run
    // leaves the file as it is.
    if (!history_read) return;
    std::string path;
    if (!homefile(path, HISTORY_FILE)) return;
    std::string temp(path.size() + TEMP_SUFFIX, '\0');
    FILE* f = open_temporary(path.c_str(), "wb", temp.data(), temp.size());
    if (!f) return;
    fprintf(f, "%i ", history_count);
    for (int i = 0; i < history_count; ++i) {
        fputs(entry(i), f);
        fputc(1, f);
    }
    commit_temporary(f, temp.c_str(), path.c_str());
}

void clear_cmd_history()
{
    gtnb();
    // nothing else may follow the '*': a word after it refuses the command
    // before the history goes
    refuse_words_left();
    if (history_count) warnem("command buffer will be cleared");
    history_count = history_pos = history_next = 0;
}

void update_screen()
{
    if (screen_open) doupdate();
}

// --- the line on the screen -----------------------------------------------------------------
// The prompt and the line are shown from the start of a screen row; long lines
// run over several rows. The cursor is moved by going up to the row of the
// target and rewriting that row up to it.

static size_t row_width() { return static_cast<size_t>(std::max(screen_width, 2)); }

// Row of the cursor after n characters were written from the start (a full
// last row leaves the cursor on it until the next character).
static int row_after(size_t n) { return n ? static_cast<int>((n - 1) / row_width()) : 0; }

static void put(const std::string& s) { screen_write_raw(s.data(), s.size()); }

// Erases the rest of the cursor's row (what a progress line left there).
static const char* erase_rest() { return terminal_string("el", ""); }

static void move_to(size_t target)
{
    size_t w = row_width();
    int row = static_cast<int>(target / w);
    const char* up = terminal_string("cuu1", "\033[A");
    std::string s;
    for (int r = cur_row; r > row; --r) s += up;
    for (int r = cur_row; r < row; ++r) s += '\n';
    s += '\r';
    s.append(shown_line, static_cast<size_t>(row) * w, target - static_cast<size_t>(row) * w);
    put(s);
    cur_row = row;
    cur_off = target;
    fflush(stderr);
}

// Shows prompt and line, the cursor at line position pos.
void cmdisp(int pos)
{
    move_to(0);
    put(shown_line);
    cur_off = shown_line.size();
    cur_row = row_after(cur_off);
    if (prompt_len + static_cast<size_t>(pos) < shown_line.size()) move_to(prompt_len + static_cast<size_t>(pos));
    fflush(stderr);
}

// Erases the shown line and leaves the cursor at the start of the prompt.
void clrcmd(int)
{
    move_to(0);
    put(std::string(shown_line.size(), ' '));
    cur_off = shown_line.size();
    cur_row = row_after(cur_off);
    move_to(0);
}

static void show_line(const std::string& line, size_t pos)
{
    clrcmd(0);
    shown_line.resize(prompt_len);
    shown_line += line;
    cmdisp(static_cast<int>(pos));
}

static bool word_separator(char c) { return c == ' ' || strchr("!&()*+,-./;<=>@[]{|}", c); }

static bool ends_line(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

// Shows the prompt and the line again from the start of the cursor's row,
// the cursor at line position pos: after the screen changed under the line.
static void redraw_line(size_t pos)
{
    auto_reset_screen_size();
    cur_off = 0;
    cur_row = 0;
    put("\r" + shown_line + erase_rest());
    cur_off = shown_line.size();
    cur_row = row_after(cur_off);
    if (prompt_len + pos < shown_line.size()) move_to(prompt_len + pos);
    fflush(stderr);
}

// The prompt's row is done: kept as it stands, and the cursor goes below it.
static void finish_row()
{
    if (cur_off < shown_line.size()) move_to(shown_line.size());
    screen_note_row(shown_line);
    put("\n\r");
    cur_off = 0;
    cur_row = 0;
}

bool line_rest_pending() { return !line_rest.empty(); }

// Hands the caller as much of the line's rest as its buffer holds.
static void hand_over(char* line, int size)
{
    size_t n = std::min(line_rest.size(), static_cast<size_t>(size - 1));
    memcpy(line, line_rest.data(), n);
    line[n] = 0;
    line_rest.erase(0, n);
}

// A note on the rows below the line, which is then shown again under it.
// The keys are not polled while it is written: they belong to the line.
static void note_below_line(const char* note, size_t pos)
{
    finish_row();
    {
        keep_setting<unsigned char> no_poll(breakable, 0);
        spewem(note);
    }
    redraw_line(pos);
}

// A stop signal while a line is typed. SIGTERM ends the input, as it ends
// piped input (false). SIGINT drops the line as the interrupt key does: the
// command that asked for it ends ("User interrupt...") and the loop prompts
// anew; where it cannot end (a search reading lines) the line starts again.
static bool take_stop_at_prompt()
{
    if (ends_the_run(stop_signalled)) {
        if (cur_off < shown_line.size()) move_to(shown_line.size());
        return false;
    }
    // the line stays on the screen; the interrupt's note goes below it
    finish_row();
    take_stop_signal_at_prompt();
    stop_signalled = 0;
    return true;
}

int command_recaller(char* line, int size, const char* prompt_text)
{
    if (!line_rest.empty()) {
        hand_over(line, size);
        return 1;
    }
    if (!history_read) read_cmd_history();
    set_escdelay(50);
    auto_reset_screen_size();
    win_autoreset();
    shown_line = prompt_text;
    prompt_len = shown_line.size();
    cur_off = 0;
    cur_row = 0;
    put("\r" + shown_line + erase_rest());
    cur_off = prompt_len;
    cur_row = row_after(cur_off);
    fflush(stderr);
    std::string text;
    size_t pos = 0;
    int key;
    bool completing = false;
    std::string typed;
    int found = 0;
    bool leading = true;                  // blanks before the line are skipped
    // Keys typed one by one make a line of at most HISTORY_WIDTH characters;
    // a line that holds text that came at once (pasted) is taken whole.
    bool pasted = false;
    bool cut_noted = false;
    for (;;) {
        bool in_text;
        key = next_line_key(in_text);
        if (key == ERR) return 0;
        if (key == KEY_STOPPED) {
            if (!take_stop_at_prompt()) return 0;
            text.clear();
            pos = 0;
            leading = true;
            shown_line.resize(prompt_len);
            redraw_line(pos);
            continue;
        }
        if (key == KEY_RESIZE || key == KEY_NOTE) {
            // a resize cleared the screen; a note was written below the line
            if (key == KEY_RESIZE) draw_rows_again(false);
            redraw_line(pos);
            continue;
        }
        // a tab in text is a blank, as in piped commands
        if (in_text && key == '\t') key = ' ';
        if (leading) {
            if (key == ' ') continue;
            if (ends_line(key)) {
                finish_row();
                redraw_line(pos);
                continue;
            }
            leading = false;
        }
        if (ends_line(key)) break;
        if (key != '\t') completing = false;
        if (key == 127 || key == 8 || key == KEY_BACKSPACE) {
            if (pos) {
                text.erase(--pos, 1);
                show_line(text, pos);
            }
        } else if (key == KEY_DC) {
            if (pos < text.size()) {
                text.erase(pos, 1);
                show_line(text, pos);
            }
        } else if (key == KEY_LEFT) {
            if (pos) move_to(prompt_len + --pos);
        } else if (key == KEY_RIGHT) {
            if (pos < text.size()) move_to(prompt_len + ++pos);
        } else if (key == KEY_HOME || key == KEY_FIND) {
            pos = 0;
            move_to(prompt_len);
        } else if (key == KEY_END || key == KEY_SELECT) {
            pos = text.size();
            cmdisp(static_cast<int>(pos));
        } else if (key == KEY_NPAGE) {
            while (pos < text.size() && !word_separator(text[pos])) ++pos;
            while (pos < text.size() && word_separator(text[pos])) ++pos;
            move_to(prompt_len + pos);
        } else if (key == KEY_PPAGE) {
            while (pos && word_separator(text[pos - 1])) --pos;
            while (pos && !word_separator(text[pos - 1])) --pos;
            move_to(prompt_len + pos);
        } else if ((key == KEY_UP || key == KEY_DOWN) && history_count) {
            if (key == KEY_UP) history_pos = history_pos > 0 ? history_pos - 1 : history_count - 1;
            else history_pos = history_pos + 1 < history_count ? history_pos + 1 : 0;
            text = entry(history_pos);
            pos = text.size();
            pasted = false;
            show_line(text, pos);
        } else if (key == '\t') {
            if (!pos) continue;
            if (!completing) {
                typed = text;
                found = history_pos;
                completing = true;
            }
            for (int tries = 0; tries < history_count; ++tries) {
                found = found > 0 ? found - 1 : history_count - 1;
                if (!namediff(typed.c_str(), entry(found))) {
                    text = entry(found);
                    pos = typed.size();
                    show_line(text, pos);
                    break;
                }
            }
        } else if (key == 27) {
            text.clear();
            pos = 0;
            pasted = false;
            show_line(text, pos);
        } else if (key >= ' ' && key < 127) {  // control keys would upset the display
            std::string run(1, static_cast<char>(key));
            if (in_text) {
                pasted = true;
                run += take_kept_text();  // drawn at once
            } else if (!pasted && text.size() >= static_cast<size_t>(HISTORY_WIDTH)) {
                if (!cut_noted) {
                    cut_noted = true;
                    note_below_line("Line cut: a typed line holds at most 255 characters (a pasted line is read whole)", pos);
                }
                continue;
            }
            text.insert(pos, run);
            pos += run.size();
            if (pos == text.size()) {
                shown_line += run;
                put(run);
                cur_off = shown_line.size();
                cur_row = row_after(cur_off);
                fflush(stderr);
            } else {
                shown_line.resize(prompt_len);
                shown_line += text;
                cmdisp(static_cast<int>(pos));
            }
        }
    }
    // a longer line would come back cut from the history: it is not kept
    bool content = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > ' '; });
    if (content && text.size() <= static_cast<size_t>(HISTORY_WIDTH)) remember_command(text.c_str());
    line_rest = text + '\n';
    hand_over(line, size);
    finish_row();
    fflush(stderr);
    return 1;
}

#undef HISTORY_FILE_STATE
