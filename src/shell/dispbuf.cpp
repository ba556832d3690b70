// The display buffer and its viewer. Every output line not silenced for the
// buffer is stored here; lines end with a zero byte, and a run of 2 to 125
// blanks is stored as the byte 1 followed by the run's length. When the text
// area is full, the line being written moves to the start of the area and the
// oldest lines are dropped as the writer reaches them, so every kept line is
// always intact. The viewer, "view", "svtxt", "txtsize" and "clbuffer" read it.
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/history.h"
#include "shell/infile.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <vector>

// A byte of value 1 in the buffer is reserved for the marker, so store_text turns a 1 in incoming
// text into a blank. Five blanks are held as the two bytes 1 and 5.
constexpr int RUN_MARK = 1;               // byte that starts a compressed blank run
// The count has to fit in one char and cannot be zero, because a zero byte ends the line.
constexpr int MAXRUN = 125;               // longest run one marker holds
constexpr size_t SEARCH_MAX = 25;         // characters of a search string

// --- storing state (persists between stores) ---------------------------------------------
#define DISPBUF_FILE_STATE(X, A) \
    X(state, int, prvbuf, 0)                                 /* previous character stored; 0 when it may not start a run */ \
    X(state, int, spccnt, 0)                                 /* blanks in the current run */ \
    X(state, int, markdspc, 0)                               /* the current run has its marker */ \
    A(state, char, search_string, [SEARCH_MAX + 1], {}) \
    X(state, int, search_string_set, 0) \
    /* the viewer */ \
    X(state, int, view_shift, 0)                             /* columns hidden on the left of the page */ \
    X(state, int, view_maxshift, 0)                          /* the largest useful shift of the page */
VUK_FILE_STATE(DISPBUF_FILE_STATE)

void clear_text_buffer()
{
    // Leaves one empty line open: gilspace[atlin] is the start of the line being written and xat
    // is where its next byte goes. The storing, wrapping and scrolling code relies on both.
    linsdone = starlin = atlin = first_linout = last_linout = starbufis = scrollpos = WINBUFSIZ = 0;
    wrapdbuf = 0;
    // With the run state left over, a blank stored first would count as the continuation of a run,
    // and store_text would write its marker through xat[-1], before the start of the area.
    prvbuf = spccnt = markdspc = 0;
    // Without an area the counters are still reset, but there is no first line to set up.
    if (!bgilspace) return;
    xat = bgilspace;
    *xat = 0;
    gilspace[0] = bgilspace;
}

// The pointers are nulled because the storing and reading functions take a null bgilspace to mean
// that there is no buffer.
void free_text_buffer()
{
    free(bgilspace);
    free(gilspace);
    bgilspace = gilend = xat = nullptr;
    gilspace = nullptr;
    maxlines = 0;
}

constexpr int MAX_BUFFER_KB = 2000000;   // beyond that the line table could not be counted in an int

// A new empty buffer of kb KB (at least 50 KB) in place of the old one, which
// is freed only once the new one is had; false when it cannot be had (the old
// buffer stays as it was).
static bool replace_text_buffer(int kb)
{
    if (kb > MAX_BUFFER_KB) return false;
    // A negative or small kb ends up at 50000 bytes, so a request for 10 KB also gives 50.
    size_t bytes = std::max<size_t>(static_cast<size_t>(std::max(kb, 0)) * 1000, 50000);
    // For 50 KB this gives 50004 bytes, and gilend is put at offset 50002. The spare bytes leave
    // room for an ending zero when xat stands exactly at gilend.
    size_t area = bytes | 4;
    char* text = static_cast<char*>(malloc(area));
    // end_line writes the entry at index maxlines before it makes room, so the table must have
    // more than maxlines entries: 5002 for a maxlines of 5000.
    char** lines = static_cast<char**>(malloc((bytes / 10 + 2) * sizeof(char*)));
    // One of the two requests may have succeeded; free accepts the null of the other.
    if (!text || !lines) {
        free(text);
        free(lines);
        return false;
    }
    free_text_buffer();
    bgilspace = text;
    gilspace = lines;
    gilend = bgilspace + area - 2;
    maxlines = static_cast<int>(bytes / 10);
    // Must come after the new pointers and maxlines are set, since it places xat and the first
    // table entry in the new area.
    clear_text_buffer();
    return true;
}

// Tries the size asked for, then calls itself once with 50 KB. The flag rescuing marks that second
// attempt, so a second failure ends in an error instead of recursing again.
void initialize_winbufsiz(int kb)
{
    if (replace_text_buffer(kb)) return;
    // Unlike reset_winbufsiz, this gives up the old buffer on failure, which returns its memory
    // before the smaller request.
    free_text_buffer();
    if (rescuing) errmsg("Can't allocate small buffer. Free memory and re-try.");
    spewem("Not enough memory to allocate display buffer.\nWill attempt to allocate a smaller buffer.");
    rescuing = 1;
    // The flag must be cleared when the inner call throws as well, or the next failed call would
    // report an error without trying the small buffer.
    try {
        initialize_winbufsiz(50);
    } catch (...) {
        rescuing = 0;
        throw;
    }
    rescuing = 0;
}

void reset_winbufsiz(int kb, int warn)
{
    // replace_text_buffer would refuse this size too, but its plain false would be reported below
    // as a lack of memory.
    if (kb > MAX_BUFFER_KB) errmsg("Text buffer size must be at most", intvert(MAX_BUFFER_KB), "Kb");
    if (warn && linsdone >= 1) warnem("Resetting buffer size requires clearing it.");
    // the lines held go only once the new buffer is there
    if (!replace_text_buffer(kb)) errmsg("Not enough memory for a text buffer of", intvert(kb), "Kb (the buffer is kept)");
}

// --- storing --------------------------------------------------------------------------

static void store_text(const char* text);

// Once the area has wrapped, the oldest lines lie ahead of the line being
// written; a line is dropped as soon as the writer reaches its start.
static void drop_overwritten()
{
    // Before the area wraps, the oldest line lies below the current one and the loop stops at
    // once. With the current line at offset 0, xat at 40 and old lines at 0, 30 and 55, the first
    // two are dropped. A line starting exactly at xat goes too, because that byte is written next.
    char* current = gilspace[atlin];
    while (starlin < atlin && gilspace[starlin] >= current && gilspace[starlin] <= xat) ++starlin;
}

// The zero ending a line was just stored; the next line starts at xat.
static void end_line()
{
    ++atlin;
    gilspace[atlin] = xat;
    if (atlin < maxlines) return;
    // The table is full and no line has been dropped, so shifting would free no entry. The buffer
    // is emptied and begins again with the note. The nested store_text is harmless here, as it
    // finds a freshly cleared state.
    if (starlin == 0) {
        clear_text_buffer();
        store_text("NOTE: wrapped lines before wrapping buffer contents!\n");
        return;
    }
    // Moves the kept entries to the front of the table; the text itself stays where it is. With
    // maxlines 5000 and starlin 1200, 3800 lines are kept and 3801 entries move, the extra one
    // being the line about to be written.
    int kept = atlin - starlin;
    memmove(gilspace, gilspace + starlin, (static_cast<size_t>(kept) + 1) * sizeof(char*));
    starbufis = std::max(starbufis - starlin, 0);
    atlin = kept;
    starlin = 0;
}

// The writer reached the end of the area: the line being written goes on from
// the start. A line longer than half the area is ended there instead.
static void wrap_area()
{
    char* start = gilspace[atlin];
    size_t len = static_cast<size_t>(xat - start);
    size_t room = static_cast<size_t>(gilend - bgilspace);
    wrapdbuf = 1;
    // A moved line thus leaves at least half the area free. One that filled the whole area would
    // put xat back at gilend and gain nothing.
    if (len > room / 2) {
        *xat = 0;
        // xat goes to the front before end_line runs, because end_line records xat as the start of
        // the next line. The run state is reset for the same reason as on clearing: no byte of
        // this line precedes xat.
        xat = bgilspace;
        prvbuf = spccnt = markdspc = 0;
        end_line();
        return;
    }
    memmove(bgilspace, start, len);
    gilspace[atlin] = bgilspace;
    starbufis = atlin;
    // The run state stays valid here, since the marker or count just before xat has moved along
    // with the line.
    xat = bgilspace + len;
}

static void put_byte(int c)
{
    // The order matters: wrapping may change xat, and the old lines at the final xat must be off
    // the table before the byte overwrites them.
    if (xat >= gilend) wrap_area();
    drop_overwritten();
    *xat++ = static_cast<char>(c);
}

static void store_text(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        int c = *p == RUN_MARK ? ' ' : *p;
        // The first blank of a run is stored plain. The second turns it into the marker and
        // appends the count 2, and later ones raise that count in place: an "a" and three blanks
        // become a, 1, 2 and then a, 1, 3.
        if (pressbuff && !iamslave && c == ' ' && prvbuf == ' ' && spccnt < MAXRUN) {
            if (!markdspc) {
                xat[-1] = RUN_MARK;
                markdspc = 1;
                spccnt = 2;
                put_byte(spccnt);
            } else {
                xat[-1] = static_cast<char>(++spccnt);
            }
            continue;
        }
        // after a full run the next blank is stored plain and starts no run
        prvbuf = c == ' ' && spccnt >= MAXRUN ? 0 : c;
        // Set after prvbuf, whose test needs the length of the run just ended. With compression
        // on, 128 blanks are stored as 1, 125, a plain blank, 1, 2.
        spccnt = c == ' ' ? 1 : 0;
        markdspc = 0;
        if (c == '\n') {
            // The newline itself is not stored; the zero stands for it, and readers add their own
            // line end.
            put_byte(0);
            end_line();
        } else {
            put_byte(c);
        }
    }
    // The unfinished line gets a zero as well, so it can be read as a string. xat does not advance
    // past it, and the next byte stored replaces it.
    if (xat >= gilend) wrap_area();
    drop_overwritten();
    *xat = 0;
}

void spewtogil(const char* text)
{
    if (!bgilspace) return;
    store_text(text);
    // Counts finished lines; the one still open at atlin is left out.
    WINBUFSIZ = atlin - starlin;
}

// --- reading ----------------------------------------------------------------------------

int buflinlen(const char* line)
{
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p;) {
        if (*p == RUN_MARK) {
            // A marker may stand last on a line, without its count, when wrap_area ends an
            // overlong line between the two bytes. Stepping over two bytes there would run past
            // the ending zero.
            if (!p[1]) break;
            n += p[1];
            p += 2;
        } else {
            ++n;
            ++p;
        }
    }
    return n;
}

// Walks the line as buflinlen does, so the result has the length buflinlen reports.
std::string expand_line(const char* line)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p;) {
        if (*p == RUN_MARK) {
            if (!p[1]) break;
            out.append(p[1], ' ');
            p += 2;
        } else {
            out += static_cast<char>(*p++);
        }
    }
    return out;
}

void copygil(int delta)
{
    if (!bgilspace) return;
    WINBUFSIZ = atlin - starlin;
    // The sum is made in a long and then clamped, so callers may pass a delta that overshoots
    // either end.
    long pos = static_cast<long>(scrollpos) + delta;
    pos = std::clamp(pos, -static_cast<long>(WINBUFSIZ), 0L);
    scrollpos = static_cast<int>(pos);
    int first = starlin - scrollpos;
    // a page never holds more lines than its table, whatever the screen size
    int n = std::max(std::min({screen_size, PAGE_LINES, atlin - first}), 0);
    // The page holds pointers into the buffer, not text. They go stale when more output overwrites
    // or clears those lines, so copygil has to run again before the page is drawn.
    for (int i = 0; i < n; ++i) gil[i] = gilspace[first + i];
    first_linout = first - starlin;
    // On an empty page this is one less than first_linout.
    last_linout = first_linout + n - 1;
    linsdone = n;
}

// Index 0 is the oldest kept line. The text comes back still compressed, to be passed through
// expand_line, and lasts only until the buffer overwrites or frees it.
const char* giveme_one_line(int i)
{
    if (!bgilspace || i < 0 || i >= atlin - starlin) return "";
    return gilspace[starlin + i];
}

int give_total_lines() { return bgilspace ? atlin - starlin : 0; }
int give_display_buffer_size() { return bgilspace ? static_cast<int>((gilend - bgilspace) / 1000) : 0; }

int give_display_buffer_use()
{
    if (!bgilspace) return 0;
    // After a wrap xat is somewhere inside a used area, and its offset no longer tells how much is
    // filled.
    if (wrapdbuf) return 100;
    // This is one hundredth of the area: 500 bytes for 50002, so an xat at offset 12500 reports 25
    // percent.
    long capacity = (gilend - bgilspace) / 100;
    return static_cast<int>((xat - bgilspace) / (capacity ? capacity : 1));
}

long give_free_buffer_bytes() { return bgilspace ? static_cast<long>(gilend - xat) : 0; }

// Adds one byte per finished line for its newline. The message rounds to the nearest Kb (1499
// bytes show as 1, 1500 as 2), while the return value is in bytes.
int uncompressed_buffer_size(int quiet)
{
    long bytes = 0;
    if (bgilspace) {
        for (int i = starlin; i < atlin; ++i) bytes += buflinlen(gilspace[i]) + 1;
        bytes += buflinlen(gilspace[atlin]);
    }
    int kbytes = static_cast<int>((bytes + 500) / 1000);
    if (!quiet) myp("Buffer (%i Kb) occupies ca. %i Kbytes on disk\n", give_display_buffer_size(), kbytes);
    return static_cast<int>(bytes);
}

// --- search ---------------------------------------------------------------------------

int txmatch(const char* at, const char* text)
{
    // Compares without regard to case and succeeds when text is used up. An ending zero or a run
    // marker stops the match, so a count byte is not taken for a character.
    for (; *text; ++at, ++text) {
        unsigned char a = static_cast<unsigned char>(*at);
        if (!a || a == RUN_MARK) return 0;
        if (tolower(a) != tolower(static_cast<unsigned char>(*text))) return 0;
    }
    return 1;
}

// Searches from the top line of the current page, after the given column, to the last finished
// line. A hit puts its line at the top of the page and returns its column in expanded text. With
// no hit the page goes back to the oldest line and the result is -1.
int search_text_buffer(const char* text, int column)
{
    if (!text || !*text || !bgilspace) return column;
    int first = starlin - scrollpos;
    for (int li = first; li < atlin; ++li) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(gilspace[li]);
        int col = 0;
        // Advances by one stored item, a character or a whole run, and keeps col in screen
        // columns.
        auto step = [&] {
            if (*p == RUN_MARK) {
                col += p[1];
                p += 2;
            } else {
                ++col;
                ++p;
            }
        };
        // Skips what lies at or before column, so that a repeated search passes the previous hit:
        // after one at column 12 it resumes at 13 or beyond. A column of -1 skips nothing.
        if (li == first) {
            while (*p && !(*p == RUN_MARK && !p[1]) && col <= column) step();
        }
        while (*p && !(*p == RUN_MARK && !p[1])) {
            if (txmatch(reinterpret_cast<const char*>(p), text)) {
                scrollpos = starlin - li;
                copygil(0);
                return col;
            }
            step();
        }
    }
    scrollpos = 0;
    copygil(0);
    return -1;
}

static const char* keep_search_string(const std::string& s)
{
    // An empty string gives null and leaves the previously kept string in place for a later
    // repeat.
    if (s.empty()) return nullptr;
    snprintf(search_string, sizeof search_string, "%s", s.c_str());
    search_string_set = 1;
    return search_string;
}

const char* string_from_buffer()
{
    std::string s;
    // Characters beyond SEARCH_MAX are read and dropped. The ';' is handed back afterwards, so the
    // command's end is still there for the next read.
    for (int c = gtnb(); c != ';'; c = gtch())
        if (s.size() < SEARCH_MAX) s += static_cast<char>(c);
    ungtch();
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
    return keep_search_string(s);
}

// A line typed in the viewer, echoed; at most max characters are kept.
static std::string read_screen_line(size_t max)
{
    std::string s;
    // Keys are read one by one here, so echoing and erasing are done by hand. A lost terminal ends
    // the line, as otherwise the loop might not finish.
    if (recall_commands && screen_open) {
        for (;;) {
            int k = getdach();
            if (terminal_gone || k == '\n' || k == '\r' || k == KEY_ENTER) break;
            if (k == 127 || k == 8 || k == KEY_BACKSPACE) {
                if (!s.empty()) {
                    s.pop_back();
                    screen_write("\b \b", 3);
                }
            } else if (k >= ' ' && k < 256 && s.size() < max) {
                s += static_cast<char>(k);
                screen_write(&s.back(), 1);
            }
            fflush(stderr);
        }
        return s;
    }
    // The whole line is consumed even when longer than max, so its tail is not taken for later
    // input. Clearing the end-of-file state lets later reads try again.
    for (int c = getc(stdin); c != EOF && c != '\n'; c = getc(stdin))
        if (s.size() < max) s += static_cast<char>(c);
    clearerr(stdin);
    return s;
}

const char* string_from_screen(int reuse)
{
    if (reuse && search_string_set) return search_string;
    screen_write_wrapped("\n\rEnter string to search: ", 26);
    fflush(stderr);
    std::string s = read_screen_line(SEARCH_MAX);
    if (recall_commands) clear_terminal();
    return keep_search_string(s);
}

// --- the viewer -------------------------------------------------------------------------

static void search_not_found(const char* text)
{
    std::string msg = "\rString \"" + std::string(text) + "\" not found (<enter> to continue)...                   \n\r";
    screen_write_wrapped(msg.c_str(), msg.size());
    fflush(stderr);
    getdach();
}

static int indentation(const std::string& line)
{
    size_t i = line.find_first_not_of(' ');
    return static_cast<int>(i == std::string::npos ? line.size() : i);
}

// Draws the page from the column requested, or from a better one it works out, and leaves the
// shift really used in view_shift. The sideways keys start from that value.
static void draw_page(const char* title, int requested)
{
    copygil(0);
    std::vector<std::string> lines;
    for (int i = 0; i < linsdone; ++i) lines.push_back(expand_line(gil[i]));
    int longest = 0;
    int indent = INT_MAX;
    for (const std::string& line : lines) {
        int len = static_cast<int>(line.size());
        longest = std::max(longest, len);
        bool blank = line.find_first_not_of(' ') == std::string::npos;
        // Lines that end before the requested column have nothing to show there and do not affect
        // the indent.
        if (len >= requested && !(blank && !pressbuff)) indent = std::min(indent, indentation(line));
    }
    // At the largest shift, ten columns of the longest line remain visible.
    view_maxshift = std::max(longest - 10, 0);
    // If the lines that count are all indented beyond the request, the empty margin is skipped up
    // to three columns before the text. With a request of 0, a smallest indent of 40 gives 37,
    // which a longest line of 45 then limits to 35.
    view_shift = indent != INT_MAX && indent > requested ? std::max(indent - 3, 0) : requested;
    view_shift = std::min(view_shift, view_maxshift);
    size_t width = static_cast<size_t>(std::max(screen_width - 1, 1));
    std::string out;
    for (const std::string& line : lines) {
        if (static_cast<int>(line.size()) > view_shift) out += line.substr(static_cast<size_t>(view_shift), width);
        out += "\n\r";
    }
    // Blank rows fill a short page, which keeps the title line at the bottom.
    for (int i = static_cast<int>(lines.size()); i < screen_size; ++i) out += "\n\r";
    char head[2300];
    if (title) snprintf(head, sizeof head, "** FILE: %s **", title);
    else snprintf(head, sizeof head, "** TXT BUFFER, lines %i-%i of %i (ESC to exit) **", first_linout, last_linout, WINBUFSIZ);
    std::string titleline = head;
    if (titleline.size() < width) titleline.append(width - titleline.size(), '*');
    out += titleline;
    screen_write(out.c_str(), out.size());
    fflush(stderr);
}

static int read_view_key()
{
    nodelay(stdscr, FALSE);
    keypad(stdscr, TRUE);
    noecho();
    cbreak();
    // a resize comes back as a key: the page is drawn for the new size
    int k = screen_open ? read_key_or('n', true) : getdach();
    if (!recall_commands) endwin();
    screen_write("\n\r", 2);
    // Special keys become the viewer's letters. 'R' and 'L' name the way the text moves, so the
    // left arrow gives 'R' and brings back columns hidden on the left.
    switch (k) {
    case KEY_DOWN: return '+';
    case KEY_UP: return '-';
    case KEY_LEFT: return 'R';
    case KEY_RIGHT: return 'L';
    case KEY_HOME:
    case KEY_FIND: return 'h';
    case KEY_NPAGE: return 'p';
    case KEY_PPAGE: return 'o';
    case KEY_END:
    case KEY_SELECT:
    case KEY_SIC: return 'e';
    default: return k >= 'A' && k <= 'Z' ? k + ('a' - 'A') : k;
    }
}

static long read_screen_number()
{
    std::string s = read_screen_line(12);
    // Input that is not a number counts as 0.
    return strtol(s.c_str(), nullptr, 10);
}

static const char* const viewer_help[] = {
    "\n\nText-viewer\n",
    "Use PG-UP, PG-DN, and ARROW KEYS; other options:\n\n\r",
    "    R/9     move right half a screen      L/8     move left half a screen\n\r",
    "     r      move right one line            l      move left one line\n\r",
    "     g      go to line                     :      search in text-buffer\n\r",
    "     e      go to end of buffer            h      go to beggining of buffer\n\r",
    "     p      advance one page               o      go back one page\n\r",
    "     +      advance one line               -      go back one line\n\r",
    "   ESC/q/z  exit text viewer\n",
};

void view_text_buffer(const char* search, const char* title)
{
    if (!screen_open || !bgilspace) return;
    auto_reset_screen_size();
    scrollpos = 0;
    copygil(0);
    int requested = 0;
    int last_match = 0;
    if (auto_view) {
        int start = give_total_lines() - screen_size - 1;
        if (start > 0) copygil(-start);
    }
    if (search) {
        // Starting at column -1 lets a match in the very first column count.
        int col = search_text_buffer(search, -1);
        if (col < 0) search_not_found(search);
        else requested = last_match = col;
    }
    if (!linsdone) {
        spewem("Text buffer is empty");
        return;
    }
    // Shortens the wait in which curses decides whether an ESC begins a key sequence, so the ESC
    // key leaves the viewer promptly.
    set_escdelay(50);
    for (bool leave = false; !leave && !terminal_gone;) {
        draw_page(title, requested);
        int key = read_view_key();
        int half = screen_width / 2;
        switch (key) {
        case '+': copygil(-1); break;
        case '-': copygil(1); break;
        // One line less than the screen, so the last line of a page is repeated at the top of the
        // next.
        case 'p': copygil(-(screen_size - 1)); break;
        case 'o': copygil(screen_size - 1); break;
        // Subtracting scrollpos turns the relative move into an absolute one: 200 lines, a screen
        // of 24 and scrollpos -50 give a delta of -126 and end at -176. For a buffer shorter than
        // the screen the clamp gives 0.
        case 'e': copygil(-(give_total_lines() - screen_size) - scrollpos); break;
        case 'h':
            copygil(-scrollpos);
            requested = 0;
            break;
        case 'L':
        case 8:
            // Works from view_shift, the shift last drawn, because draw_page may have used another
            // one than requested.
            if (view_shift < view_maxshift) requested = view_shift + half;
            break;
        case 'R':
        case 9: requested = std::max(view_shift - half, 0); break;
        case 'l':
            if (view_shift < view_maxshift) requested = view_shift + 1;
            break;
        case 'r': requested = std::max(view_shift - 1, 0); break;
        case '/': ++screen_width; break;
        case '\\': screen_width = std::max(screen_width - 1, 10); break;
        case '>': ++screen_size; break;
        case '<': screen_size = std::max(screen_size - 1, 10); break;
        case KEY_RESIZE: auto_reset_screen_size(); break;
        case ':':
        case '&': {
            const char* text = string_from_screen(key == '&');
            if (!text) break;
            // '&' goes on after the last hit if that line is still at the top, while ':' starts
            // after the column requested for the page. Making a hit the new requested column
            // brings it into view.
            int col = search_text_buffer(text, key == '&' ? last_match : requested);
            if (col < 0) {
                search_not_found(text);
            } else {
                requested = last_match = col;
            }
            break;
        }
        case '=': {
            screen_write_wrapped("\n\rLateral shift (screens): ", 27);
            fflush(stderr);
            long n = read_screen_number();
            // A negative count moves back to the left. From shift 10 on an 80-column screen, 2
            // leads to column 170 if the page is wide enough.
            long col = view_shift + n * screen_width;
            requested = static_cast<int>(std::clamp(col, 0L, static_cast<long>(view_maxshift)));
            break;
        }
        case 'g': {
            screen_write_wrapped("\n\rGo to line: ", 14);
            fflush(stderr);
            long n = read_screen_number();
            screen_write("\n\r", 2);
            n = std::clamp(n, 0L, static_cast<long>(give_total_lines()));
            // The delta makes scrollpos exactly -n; lines are numbered from 0, as in the page
            // title.
            copygil(static_cast<int>(-n - scrollpos));
            break;
        }
        case '?':
            for (const char* line : viewer_help) screen_write(line, strlen(line));
            fflush(stderr);
            getdach();
            break;
        case 27:
        case 'q':
        case 'z': leave = true; break;
        default: break;
        }
    }
    nocbreak();
    echo();
    refresh();
    if (!recall_commands) endwin();
    else win_autoreset();
    screen_write("\n\r", 2);
    fflush(stderr);
}

// --- commands ---------------------------------------------------------------------------

void txtbufsizcom()
{
    int c = peep();
    if (c == '=' || c == '-') {
        // The answer goes into a copy, so pressbuff can be compared with it and keeps its old
        // value until the warning has been given.
        unsigned char mode = static_cast<unsigned char>(pressbuff);
        onoff_whole(&mode, "Buffer compression");
        if (mode != pressbuff) warnem("Changing buffer mode requires clearing it");
        pressbuff = mode;
        clear_text_buffer();
        return;
    }
    if (c == '/') {
        gtnb();
        uncompressed_buffer_size(0);
        return;
    }
    int kb = gtnu();
    if (kb > MAX_BUFFER_KB) errmsg("Text buffer size must be at most", intvert(MAX_BUFFER_KB), "Kb");
    refuse_words_left();
    // A number below 10 changes nothing and leads straight to the report. From 10 to 49 the buffer
    // is replaced, at the 50 KB minimum.
    if (kb >= 10) reset_winbufsiz(kb, 1);
    tojoin("Text buffer: ");
    tojoin(intvert(give_display_buffer_size()));
    tojoin(" Kb (");
    tojoin(intvert(give_display_buffer_use()));
    tojoin("% of buffer in use");
    tojoin(pressbuff ? "; buffer is compressed)" : "; buffer is not compressed)");
    spewout();
}

void save_txt_buffer()
{
    if (!has_log()) errmsg("No log file open");
    int first = gtnu();
    int last = gtnu();
    int total = give_total_lines();
    // Negative bounds stand for the whole range: from the oldest line to the last finished one.
    if (first < 0) first = 0;
    if (last < 0) last = total - 1;
    if (!total) return;
    if (first >= total || last >= total) errmsg("Only", intvert(total), "lines in display buffer");
    if (first > last) return;
    fbuf_flush();
    for (int i = first; i <= last; ++i) {
        std::string line = expand_line(giveme_one_line(i));
        if (pressbuff) std::replace(line.begin(), line.end(), '\xff', ' ');
        fputs(line.c_str(), logfile);
        fputc('\n', logfile);
    }
    fflush(logfile);
    // A move by the full line count ends at the newest end, wherever the page was before.
    copygil(-total);
    if (report_status) spewem("Buffer: lines", intvert(first), "-", intvert(last), "saved to", logfilename);
}

void clbuffer_handler()
{
    if (peep() == '*') clear_cmd_history();
    else {
        refuse_words_left();
        clear_text_buffer();
    }
}

// Loads a text file into the emptied buffer, as far as it fits.
static void load_file(FILE* f)
{
    // What the buffer held before is lost, since the file is shown through the same buffer as the
    // output.
    clear_text_buffer();
    unsigned char saved = silent;
    silent = 3;
    for (int c; (c = getc(f)) != EOF;) {
        // Tested against what is already stored. The rest of a file that is too long is not read.
        if (give_free_buffer_bytes() <= 2 || atlin >= maxlines - 1) break;
        // A zero byte would end the line early in the buffer, so it is stored as a blank.
        spewch(c ? c : ' ');
        // Lines are passed on at the newline, or in pieces once more than 2000 characters are
        // pending, which bounds the pending text for a file without newlines.
        if (c == '\n' || spew_at - spew_line > 2000) spewjn();
    }
    // Passes on a last line that has no newline, and must come before silent is restored so that
    // it is treated like the others.
    spewjn();
    silent = saved;
}

void seecom()
{
    notime();
    int c = peep();
    if (c == '+') {
        gtnb();
        refuse_words_left();
        auto_view = 1;
        silent = static_cast<unsigned char>((silent & 1) | 2);
        return;
    }
    if (c == '-') {
        gtnb();
        refuse_words_left();
        auto_view = 0;
        no_silent_screen();
        return;
    }
    const char* search = nullptr;
    if (c == ':') {
        gtnb();
        search = string_from_buffer();
    }
    // Without a file name the viewer shows the output already in the buffer.
    if (!rdfilename()) {
        view_text_buffer(search, nullptr);
        return;
    }
    if (!strcmp(cmdname, ".")) return;
    FILE* f = open_for_reading(cmdname);
    if (!f) errmsg("Can't open", cmdname, folder_note(cmdname));
    std::string title = cmdname;
    load_file(f);
    fclose(f);
    // A background run still loads the file into the buffer but does not open the viewer.
    if (inbground) return;
    view_text_buffer(search, title.c_str());
}

#undef DISPBUF_FILE_STATE
