// The terminal screen, the keyboard and the interrupt poll, with the commands
// "screen", "cls" and "system". The curses screen is opened only when standard
// input and standard error are both terminals; without it lines are never cut
// and no key is ever read, so piped command input is never taken for keys.
// Curses writes to standard error, the screen stream of the output layer.
#include "shell/screen.h"
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen_record.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curses.h>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A key kept for the next typed line; text when it came with other keys at
// once (pasted, or typed ahead faster than they were read).
struct kept_key {
    int key;
    bool text;
};

#define SCREEN_FILE_STATE(X, A) \
    X(state, SCREEN*, term_screen, nullptr)                  /* made once; endwin and refresh suspend and resume it */ \
    X(state, double, last_file_check, 0)                     /* last look for the background control files */ \
    X(state, bool, key_waiting, false)                       /* the poll took a key, kept in bf for getdach */ \
    X(state, std::deque<kept_key>, kept_keys, {})            /* keys typed or pasted ahead, in order, for the next typed lines */ \
    X(state, bool, polling_at_output, false)                 /* the poll is that of a line of output, not of long work */ \
    X(state, bool, stop_at_prompt, false)                    /* the stop signal is taken at a prompt for a typed line */ \
    /* how the terminal is left when a signal ends the program: written from the handler */ \
    A(state, char, leave_sequence, [256], {})                /* attributes, cursor and keypad back, alternate screen left */ \
    X(state, size_t, leave_length, 0) \
    X(state, termios, shell_modes, {})                       /* the terminal's modes before the screen opened */ \
    X(state, bool, shell_modes_kept, false) \
    X(state, screen_record, shown_rows, {})                  /* what was written on the screen, drawn again after a resize */ \
    X(state, volatile sig_atomic_t, window_resized, 0)       /* SIGWINCH came: the terminal has a new size */
VUK_FILE_STATE(SCREEN_FILE_STATE)

bool interactive_terminal() { return isatty(0) && isatty(2); }

void auto_reset_screen_size()
{
    if (!screen_open) return;
    screen_size = getmaxy(stdscr) - getbegy(stdscr);
    screen_width = getmaxx(stdscr) - getbegx(stdscr);
}

void win_autoreset()
{
    if (!screen_open) return;
    nodelay(stdscr, FALSE);
    keypad(stdscr, TRUE);
    noecho();
    cbreak();
    refresh();
}

static void catch_resizes();

const char* terminal_string(const char* name, const char* otherwise)
{
    const char* s = tigetstr(name);
    return s && s != reinterpret_cast<char*>(-1) ? s : otherwise;
}

// What endwin would write to leave the screen, kept as bytes so that the
// handler of a signal that ends the program can write them.
static void keep_leave_sequence()
{
    leave_length = 0;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        const char* s = terminal_string(cap, "");
        size_t n = strlen(s);
        if (leave_length + n >= sizeof leave_sequence) break;
        memcpy(leave_sequence + leave_length, s, n);
        leave_length += n;
    }
}

void restore_terminal_at_signal()
{
    if (!screen_open) return;
    int flags = fcntl(fhandle, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK)) fcntl(fhandle, F_SETFL, flags & ~O_NONBLOCK);
    if (leave_length) {
        ssize_t written = write(2, leave_sequence, leave_length);
        (void)written;
    }
    if (shell_modes_kept) tcsetattr(2, TCSANOW, &shell_modes);
}

void linset_screen_size()
{
    if (!interactive_terminal()) {
        // Output goes to a file or a pipe: lines are never cut.
        screen_width = 100000;
        screen_size = 25;
        return;
    }
    if (!term_screen) {
        shell_modes_kept = tcgetattr(2, &shell_modes) == 0;
        catch_resizes();
        use_env(TRUE);
        slk_init(2);
        term_screen = newterm(nullptr, stderr, stdin);
        if (!term_screen) {
            screen_width = 100000;
            screen_size = 25;
            return;
        }
        keep_leave_sequence();
    }
    screen_open = true;
    fhandle = fileno(stdin);
    window_resized = 0;
    winsize size;
    // the size may have changed while the screen was closed ("system")
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 && is_term_resized(size.ws_row, size.ws_col))
        resizeterm(size.ws_row, size.ws_col);
    win_autoreset();
    auto_reset_screen_size();
    shown_rows.clear();                   // curses cleared the screen
}

// The screen's rows as the output wrote them: a resize draws them again. The
// terminal's new size is taken here, not by curses, whose own handler would
// clear the screen at its next refresh.
static void on_resize(int) { window_resized = 1; }

static void catch_resizes()
{
    struct sigaction action = {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

// Curses takes the new size and clears the screen for it.
static bool take_new_size()
{
    if (!window_resized || !screen_open) return false;
    window_resized = 0;
    winsize size;
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) resizeterm(size.ws_row, size.ws_col);
    // curses draws its new screen now rather than at some later key, over
    // the rows drawn again
    refresh();
    auto_reset_screen_size();
    return true;
}

static void write_raw(const std::string& text)
{
    fwrite(text.data(), 1, text.size(), stderr);
    fflush(stderr);
}

void draw_rows_again(bool with_current)
{
    // the terminal's own sequence clears the screen and homes the cursor
    std::string text = terminal_string("clear", "\033[H\033[J");
    text += shown_rows.redraw(screen_size, screen_width, with_current);
    write_raw(text);
}

bool follow_resize(bool with_current)
{
    if (!take_new_size()) return false;
    draw_rows_again(with_current);
    return true;
}

static void write_kept(const char* s, size_t n, bool wrap)
{
    if (!n) return;
    if (!screen_open) {
        fwrite(s, 1, n, stderr);
        return;
    }
    follow_resize();
    std::string shown = shown_rows.put(s, n, screen_width, wrap);
    fwrite(shown.data(), 1, shown.size(), stderr);
}

void screen_write(const char* s, size_t n) { write_kept(s, n, false); }

void screen_write_wrapped(const char* s, size_t n) { write_kept(s, n, true); }

void screen_write_raw(const char* s, size_t n)
{
    if (n) fwrite(s, 1, n, stderr);
}

void screen_note_row(const std::string& row) { shown_rows.finish_row(row); }

static void set_blocking(bool blocking)
{
    int flags = fcntl(fhandle, F_GETFL);
    if (flags == -1) return;
    fcntl(fhandle, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void close_vuk_console()
{
    if (screen_open) {
        set_blocking(true);  // the terminal is shared with the shell that started us
        getkey_is_ready = 0;
        endwin();
    }
    screen_open = false;
}

void clear_terminal()
{
    if (!screen_open) return;
    clear();
    refresh();
    shown_rows.clear();
}

void set_getkey(int mode)
{
    if (screen_open) set_blocking(mode != 1);
    getkey_is_ready = mode == 1;
}

int kbhit()
{
    if (!screen_open) return 0;
    if (key_waiting) return 1;
    if (!getkey_is_ready) set_getkey(1);
    unsigned char c;
    ssize_t n = read(fhandle, &c, 1);
    if (n == 1) {
        bf = static_cast<char>(c);
        key_waiting = true;
        return 1;
    }
    bf = ' ';
    if (n == 0) {
        terminal_gone = true;
        return 1;
    }
    return 0;
}

// How long one look at the terminal waits before the flags of the signals are
// looked at again (a signal that a worker thread took wakes no wait here).
constexpr int WAIT_SLICE_MS = 500;

enum class terminal_wait { key, signal, time, closed };

// Waits at most ms milliseconds for a key. The stop and resize signals are
// blocked until the wait begins, so that one that comes just before it still
// ends it.
static terminal_wait wait_for_terminal(int ms)
{
    sigset_t stops, old;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigaddset(&stops, SIGWINCH);
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    terminal_wait how = terminal_wait::signal;
    if (!stop_signalled && !window_resized) {
        pollfd input = {fhandle, POLLIN, 0};
        timespec slice = {ms / 1000, (ms % 1000) * 1000000L};
        int n = ppoll(&input, 1, &slice, &old);
        if (n == 0) how = terminal_wait::time;
        // a terminal that hung up stays readable (at its end) for ever
        else if (n > 0)
            how = input.revents & POLLIN && !(input.revents & (POLLHUP | POLLERR | POLLNVAL)) ? terminal_wait::key
                                                                                             : terminal_wait::closed;
        else if (errno != EINTR) how = terminal_wait::closed;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return how;
}

int wait_for_key()
{
    if (!screen_open) return ERR;
    if (key_waiting) {
        key_waiting = false;
        getkey_is_ready = 0;
        return static_cast<unsigned char>(bf);
    }
    getkey_is_ready = 0;
    if (terminal_gone) return ERR;
    set_blocking(true);
    noecho();
    for (;;) {
        if (stop_signalled) {
            if (stop_signal_pending()) return KEY_STOPPED;
            // the SIGTERM of a daemon that stopped: its note was written
            return KEY_NOTE;
        }
        if (take_new_size()) return KEY_RESIZE;
        // keys curses holds already (the rest of an escape sequence that
        // was no key) are not waiting at the descriptor
        nodelay(stdscr, TRUE);
        int c = getch();
        nodelay(stdscr, FALSE);
        if (c != ERR) return c;
        if (wait_for_terminal(WAIT_SLICE_MS) == terminal_wait::closed) {
            terminal_gone = true;
            return ERR;
        }
    }
}

// One key from the terminal into key; false when none was read (a stop
// signal was taken, or no key can be read).
static bool read_one_key(int& key, bool resizes)
{
    for (;;) {
        int c = wait_for_key();
        if (c == KEY_NOTE) continue;
        if (c == KEY_RESIZE) {
            if (resizes) {
                key = c;
                return true;
            }
            draw_rows_again(true);
            continue;
        }
        if (c == KEY_STOPPED) {
            // as the interrupt key: the command ends, or the search stops
            // (one that is stopping already takes no other)
            take_stop_signal();
            stop_signalled = 0;
            return false;
        }
        if (c == ERR) return false;
        key = c;
        return true;
    }
}

int read_key_or(int none, bool resizes)
{
    int key;
    return read_one_key(key, resizes) ? key : none;
}

int getdach() { return screen_open ? read_key_or('n') : 'y'; }

// --- keys typed or pasted ahead ---------------------------------------------------------------
// What the polls and the questions read besides the keys they act on (text
// pasted at the terminal, or typed ahead of the next prompt) is kept, in
// order, and the line reader takes it before anything typed later.

static bool line_end(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

// Every byte waiting at the terminal now, without waiting for more.
static std::string waiting_bytes()
{
    std::string got;
    if (!screen_open) return got;
    if (key_waiting) {
        key_waiting = false;
        got += bf;
    }
    while (!terminal_gone) {
        pollfd input = {fhandle, POLLIN, 0};
        if (poll(&input, 1, 0) <= 0) break;
        char block[256];
        ssize_t n = read(fhandle, block, sizeof block);
        if (n > 0) {
            got.append(block, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) terminal_gone = true;
        break;
    }
    return got;
}

// The key that the bytes read at once stand for when it was pressed alone:
// one key, with nothing behind it but line ends (an Enter pressed after it),
// or ESC pressed more than once. 0 when they came together as text: pasted,
// or typed ahead faster than they were looked at.
static int pressed_alone(const std::string& burst)
{
    size_t n = burst.size();
    while (n > 1 && line_end(static_cast<unsigned char>(burst[n - 1]))) --n;
    if (n == 1) return static_cast<unsigned char>(burst[0]);
    if (n && burst.find_first_not_of('\033') >= n) return 27;
    return 0;
}

// Bytes read at once; text unless a single key was read.
static void keep_bytes(const std::string& bytes, bool text)
{
    for (char c : bytes) kept_keys.push_back({static_cast<unsigned char>(c), text});
}

static void keep_bytes(const std::string& bytes) { keep_bytes(bytes, bytes.size() > 1); }

void keep_key_for_next_line(int key, bool text) { kept_keys.push_back({key, text}); }

// The kept keys end inside a line: what comes next belongs to that line.
static bool line_begun_ahead() { return !kept_keys.empty() && !line_end(kept_keys.back().key); }

bool keys_typed_ahead()
{
    if (!kept_keys.empty() || key_waiting || line_rest_pending()) return true;
    pollfd input = {fileno(stdin), POLLIN, 0};
    return poll(&input, 1, 0) > 0 && (input.revents & POLLIN);
}

int take_key_for_next_line(bool* text)
{
    if (kept_keys.empty()) return 0;
    int key = kept_keys.front().key;
    if (text) *text = kept_keys.front().text;
    kept_keys.pop_front();
    // the bytes of a special key (an arrow) read raw are that key, as
    // curses would have read it
    if (key == 27 && screen_open) {
        std::string sequence(1, '\033');
        for (size_t i = 0; i < kept_keys.size() && i < 16 && kept_keys[i].key > 0 && kept_keys[i].key < 256; ++i) {
            sequence += static_cast<char>(kept_keys[i].key);
            int code = key_defined(sequence.c_str());
            if (code > 0) {
                kept_keys.erase(kept_keys.begin(), kept_keys.begin() + static_cast<long>(i) + 1);
                return code;
            }
            if (code == 0) break;
        }
    }
    return key;
}

// Keys waiting now, read through curses (which may hold the rest of bytes
// that were no special key) and kept as text; false when none waits.
static bool keep_keys_waiting()
{
    bool any = false;
    nodelay(stdscr, TRUE);
    for (int c; (c = getch()) != ERR;) {
        kept_keys.push_back({c, true});
        any = true;
    }
    nodelay(stdscr, FALSE);
    return any;
}

// A tab is the completion key only when it comes alone; one that more keys
// follow this soon is a tab of pasted text that the terminal sent in parts.
constexpr int TAB_ALONE_MS = 50;

int next_line_key(bool& text)
{
    text = false;
    if (!kept_keys.empty()) return take_key_for_next_line(&text);
    int key = wait_for_key();
    if (key < 0 || key >= 256) return key;
    bool more = keep_keys_waiting();
    if (!more && key == '\t' && wait_for_terminal(TAB_ALONE_MS) == terminal_wait::key) more = keep_keys_waiting();
    text = more;
    return key;
}

std::string take_kept_text()
{
    std::string run;
    while (!kept_keys.empty() && kept_keys.front().text) {
        int key = kept_keys.front().key;
        if (key == '\t') key = ' ';
        if (key < ' ' || key >= 127) break;
        run += static_cast<char>(key);
        kept_keys.pop_front();
    }
    return run;
}

// The length of the special key (an arrow, a function key) that begins with
// the ESC at burst[at], as the terminal sends it at once; 0 when that ESC is
// a key of its own: alone, or followed by keys that begin no special key
// with it (typed after it, however soon). A sequence that what came so far
// only begins is taken as a special key whose rest is on its way.
static size_t special_key_at(const std::string& burst, size_t at)
{
    std::string sequence(1, '\033');
    for (size_t i = at + 1; i < burst.size() && sequence.size() < 16; ++i) {
        sequence += burst[i];
        int code = key_defined(sequence.c_str());
        if (code > 0) return sequence.size();
        if (code == 0) return 0;
    }
    return sequence.size() > 1 ? sequence.size() : 0;
}

int poll_key(const char* acts)
{
    std::string burst = waiting_bytes();
    if (burst.empty()) return 0;
    // An ESC that is a key of its own stops as it would alone, wherever it
    // lies among the keys read at once: the keys typed or pasted before it
    // and those typed after it (a line for the next prompt) are kept, in
    // order, and the ESCs pressed with it go.
    if (strchr(acts, 27)) {
        for (size_t i = 0; i < burst.size(); ++i) {
            if (burst[i] != '\033') continue;
            if (size_t special = special_key_at(burst, i)) {
                i += special - 1;
                continue;
            }
            size_t after = burst.find_first_not_of('\033', i);
            if (i) keep_bytes(burst.substr(0, i), true);
            if (after != std::string::npos) keep_bytes(burst.substr(after));
            return 27;
        }
    }
    int key = pressed_alone(burst);
    if (key > 0 && key < 256 && strchr(acts, key) && (key == 27 || !line_begun_ahead())) return key;
    keep_bytes(burst);
    return 0;
}

int answer_key_or(int none)
{
    if (!screen_open) return none;
    for (;;) {
        int c;
        if (!read_one_key(c, false)) return none;
        std::string rest = waiting_bytes();
        if (rest.empty()) return c;
        if (c > 0 && c < 256) {
            std::string burst(1, static_cast<char>(c));
            if (int key = pressed_alone(burst + rest)) return key;
        }
        // keys that came together are no answer: they wait for the next line
        keep_key_for_next_line(c, true);
        keep_bytes(rest, true);
    }
}

int answer_key() { return screen_open ? answer_key_or('n') : 'y'; }

void prepare_query(int on)
{
    if (!recall_commands || !screen_open) return;
    set_getkey(on ? 0 : 1);
}

static int lower_key(int k) { return k >= 'A' && k <= 'Z' ? k + ('a' - 'A') : k; }

int ask_yes_no(const char* question)
{
    screen_write_wrapped(question, strlen(question));
    fflush(stderr);
    prepare_query(1);
    int key;
    do {
        key = lower_key(answer_key());
    } while (key != 'y' && key != 'n');
    prepare_query(0);
    return key != 'n';
}

int sure_you_want_stop()
{
    if (!breakwarn) return 1;
    std::string question = "\n\n\r" + std::string(breakwarntxt) + " (y/n)\n\n\r";
    return ask_yes_no(question.c_str());
}

int sure_you_want_to_advance()
{
    if (!doing_a_search) return 0;
    return ask_yes_no("\n\n\rAre you sure you want to stop current search and move on? (y/n)\n\n\r");
}

static bool file_exists(const char* name)
{
    FILE* f = fopen(name, "r");
    if (!f) return false;
    fclose(f);
    return true;
}

// A background run is stopped or paused by files named after its process
// number in the working directory. Returns the new poll mode.
static int look_for_control_files(int mode)
{
    char name[30];
    snprintf(name, sizeof name, "stop_vuk_%i", my_linux_ID);
    if (file_exists(name)) {
        unlink(name);
        return 2;
    }
    snprintf(name, sizeof name, "pause_vuk_%i", my_linux_ID);
    if (file_exists(name)) {
        stop_parallel_jobs(1, 2);
        do {
            sleep(3);
        } while (file_exists(name));
        stop_parallel_jobs(1, 3);
    }
    return mode;
}

// 'p': waits for a key pressed alone (text pasted meanwhile is kept for the
// next line); the time spent waiting is left out of the command's time. A
// stop signal ends the pause and is taken as the interrupt key.
static void pause_computation()
{
    static const char text[] = "Program is paused... press <enter> to continue...     ";
    size_t shown = std::min(sizeof text - 1, static_cast<size_t>(std::max(screen_width - 1, 0)));
    std::string line(1, '\r');
    line.append(text, shown);
    screen_write(line.data(), line.size());
    fflush(stderr);
    double paused_at;
    timeset(&paused_at);
    bool stopped = false;
    for (;;) {
        std::string burst = waiting_bytes();
        if (pressed_alone(burst)) break;
        keep_bytes(burst);
        if (terminal_gone) break;
        if (stop_signalled) {
            if (stop_signal_pending()) {
                stopped = true;
                break;
            }
            // the note of a daemon that stopped was written: the pause goes on
            screen_write(line.data(), line.size());
            fflush(stderr);
        }
        // drawn again, the text is cut to the new width
        if (follow_resize()) shown = std::min(shown, static_cast<size_t>(std::max(screen_width - 1, 0)));
        wait_for_terminal(1000);
    }
    double paused = lapsed(paused_at);
    startime += paused;
    if (outer_deadline > 0) outer_deadline += paused;
    for (size_t i = 0; i < shown; ++i) screen_write("\b \b", 3);
    fflush(stderr);
    if (stopped) take_stop_signal();
}

// An ESC that ends the kept keys was pressed after them: read by the line
// editor with the Enter of the command now running (keys that come at once),
// or after text typed or pasted ahead. It is taken (with the ESCs pressed
// with it) and the keys before it stay kept. An ESC inside the kept keys,
// followed by more of them, is text or begins a special key, and stays.
static bool take_kept_stop()
{
    if (kept_keys.empty() || kept_keys.back().key != 27) return false;
    while (!kept_keys.empty() && kept_keys.back().key == 27) kept_keys.pop_back();
    return true;
}

// A stop that the running command ends in order, keeping what it found and
// giving its report: a search command in any phase (reading and checking its
// text, preparing the trees, searching, exchanging, reporting) or a command
// flagged to, the replications of a resampling or consensus estimation
// (which then sum up those completed), the work of a command that reports
// what it completed (a search's report, "hybrid"), and any command run
// inside a sector's block or a replication, which passes the stop up to the
// command that runs the block. Any other command is abandoned, as by an
// error.
// At a prompt (a line typed for a command that asks for more of its text) a
// stop is the prompt's interrupt, which drops the line and the command that
// asked for it (it has changed nothing yet): only a search or a run of
// replications that reads lines there goes on, and stops in order.
static bool stop_keeps_results()
{
    return doing_a_search || replicating || stop_keeps_work || ss_recurse_level ||
           (search_command_runs && !stop_at_prompt);
}

// An ESC kept with the line of the command now running was pressed with or
// after its Enter, and stops the command as an ESC pressed during it does:
// at any poll of a command that ends in order, and at the polls of the long
// work of the others. It is left alone at a line of output of a command that
// would be abandoned, which it may write before its long work begins.
static bool kept_stop_taken()
{
    if (!stop_keeps_results() && polling_at_output) return false;
    return take_kept_stop();
}

// The one-shot states of the command a stop ends, and what it reads: loops
// of the scripting language unwound, hidden characters and node texts back
// (the on_break hooks), nested input files closed and the rest of the line
// dropped. For a command that ends in order this waits until it has ended:
// until then it goes on reading its own text, and its block is read whole.
static void stop_reaches_input()
{
    command_stopped = false;
    ignore_quotes = 0;
    use_menuscopes = 0;
    tmpsilent = 0;
    doing_user_progress = 0;
    run_hooks(on_break);
    if (setting_dido_tag < 0) inpurge();
}

// Stops: a command that ends in order is only told (userstop), and the stop
// stays set until the outermost command has ended and reported (nothing in
// between clears it: blocks that would begin after it run nothing, and every
// loop of the command ends at its next look); otherwise the command is
// abandoned as by an error. While a parallel tag is being set the tag's text
// is closed instead.
static void stop_now()
{
    if (iamslave && rewind_instructions) just_rewinded = 1;
    if (menuing) menuing = 2;
    if (macroswapping) jaking = 0;
    erdil_forgood();
    if (setting_dido_tag < 0 && stop_keeps_results()) {
        userstop = stop_asked;
        command_stopped = true;
        return;
    }
    discard_line();
    if (setting_dido_tag < 0) {
        newln();
        spewem("User interrupt...");
    }
    stop_reaches_input();
    if (setting_dido_tag >= 0) {
        set_buffer_in_tag();
        return;
    }
    if (inbground && reset_from_background()) return;
    errtrap();
}

void end_command_stop()
{
    // A stop signal that no poll of the command took came while it ran (or
    // as it ended): it is that command's stop, not one of the next. A command
    // that ends in order has ended; any other is stopped now, as at its next
    // poll it would have been.
    if (stop_signal_pending()) {
        stop_signalled = 0;
        if (stop_keeps_results()) command_stopped = true;
        else stop_now();
    }
    if (command_stopped) stop_reaches_input();
}

static void on_stop_signal(int sig)
{
    if (stop_signalled) {
        restore_terminal_at_signal();
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    stop_signalled = sig;
}

// Without SA_RESTART: a read of piped commands is interrupted, and the input
// stack takes the signal as the end of input; the waits for keys take it as
// the interrupt key.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // a hangup ignored from the start (a run under nohup) stays ignored
    struct sigaction hangup = {};
    if (!sigaction(SIGHUP, nullptr, &hangup) && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);
}

bool ends_the_run(int sig) { return sig == SIGTERM || sig == SIGHUP; }

bool stop_signal_pending()
{
    if (stop_signalled == SIGTERM && signal_from_lost_daemon()) stop_signalled = 0;
    return stop_signalled != 0;
}

void take_stop_signal()
{
    if (userstop || !stop_signal_pending()) return;
    stop_signalled = 0;
    stop_now();
}

void take_stop_signal_at_prompt()
{
    keep_setting<bool> at_prompt(stop_at_prompt, true);
    take_stop_signal();
}

void intrupt(int mode)
{
    if (userstop) return;
    if (stop_signal_pending()) {
        stop_signalled = 0;
        stop_now();
        return;
    }
    if (iamslave && mode == 1) {
        if (!master_kills_me() && !intrupted_some_wait) return;
        intrupted_some_wait = 0;
        mode = 2;
    }
    if (inbground && mode != 2) {
        if (iamslave) return;
        if (mode != 100) {
            if (last_file_check == 0) {
                timeset(&last_file_check);
                return;
            }
            if (lapsed(last_file_check) <= 10) return;
        }
        timeset(&last_file_check);
        if (look_for_control_files(mode) != 2) return;
        mode = 2;
    }
    if (mode == 1) {
        // 'm' moves on only in a search; any other key is kept for the next
        // line. The kept keys come before those waiting at the terminal.
        int key = kept_stop_taken() ? 27 : poll_key(doing_a_search ? "\033pPmM" : "\033pP");
        if (!key) return;
        if (key == 27) {
            if (!sure_you_want_stop()) return;
            mode = 2;
        } else if (key == 'p' || key == 'P') {
            pause_computation();
            return;
        } else {
            if ((key == 'm' || key == 'M') && sure_you_want_to_advance()) userstop = stop_asked;
            return;
        }
    } else if (mode == 0) {
        if (answer_key() != 27) return;
        mode = 2;
    }
    if (mode == 2) stop_now();
}

void intrupt_at_output()
{
    keep_setting<bool> at_output(polling_at_output, true);
    intrupt(1);
}

void screencom()
{
    int lines = gtnu(), width = -1;
    int c = peep();
    if (c == 'x' || c == 'X') {
        gtnb();
        width = gtnu();
    }
    refuse_words_left();
    if (lines >= 0) screen_size = lines < 11 ? 10 : lines;
    if (width >= 0) screen_width = width < 10 ? 10 : width;
    spewem("Screen size is", intvert(screen_size), "x", intvert(screen_width));
}

void clscom()
{
    if (!inbground) clear_terminal();
    linsdone = atx = 0;
    notime();
}

// One key after a shell command, while curses is still closed so that the
// command's output stays on the screen: the terminal leaves line mode for
// that key only, so any key answers at once and is not echoed. Returns the
// key, or KEY_STOPPED when a stop signal ended the wait. The rest of an
// escape sequence (an arrow key) goes with its first byte.
static int await_one_key()
{
    static const char note[] = "\nPress any key to go back to VUK... ";
    fputs(note, stderr);
    fflush(stderr);
    set_blocking(true);
    termios saved;
    bool tty = tcgetattr(fhandle, &saved) == 0;
    if (tty) {
        termios single = saved;
        single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        single.c_cc[VMIN] = 1;
        single.c_cc[VTIME] = 0;
        tcsetattr(fhandle, TCSANOW, &single);
    }
    int key = ERR;
    for (;;) {
        unsigned char c;
        ssize_t got = read(fhandle, &c, 1);
        if (got == 1) {
            key = c;
            break;
        }
        if (got == 0 || errno != EINTR) break;
        if (stop_signalled && stop_signal_pending()) {
            key = KEY_STOPPED;
            break;
        }
    }
    if (key == 27) {
        pollfd rest = {fhandle, POLLIN, 0};
        unsigned char c;
        while (poll(&rest, 1, 50) > 0 && read(fhandle, &c, 1) == 1) {
        }
    }
    if (tty) tcsetattr(fhandle, TCSANOW, &saved);
    fputs("\n", stderr);
    fflush(stderr);
    return key;
}

void systemcom()
{
    constexpr size_t MAXSHELLCMD = 3000;
    int c;
    do {
        c = gtch();
    } while (c == ' ' || c == '\t' || c == '\r');
    std::string command;
    while (c != '\n' && c != '^') {
        if (command.size() >= MAXSHELLCMD) myerr("Shell command too long (max.: %i characters)", int(MAXSHELLCMD));
        command += static_cast<char>(c);
        c = gtch();
    }
    if (command.empty()) return;
    bool typed = giveme_curproc_level() == 0 && reading_screen();
    bool reopen = !inbground && screen_open;
    if (reopen) {
        clear_terminal();
        close_vuk_console();
    }
    fbuf_flush();
    fflush(stdout);
    fflush(stderr);
    int status = system(command.c_str());
    (void)status;
    fflush(stdout);
    if (reopen) {
        int key = typed ? await_one_key() : ERR;
        linset_screen_size();
        // the key may be the first of the next command, typed ahead; keys
        // that came with it (pasted) are kept whole, line ends included
        std::string with = key >= 0 && key < 256 ? waiting_bytes() : std::string();
        if (!with.empty()) {
            keep_key_for_next_line(key, true);
            keep_bytes(with, true);
        } else if (key > ' ' && key < 127) {
            keep_key_for_next_line(key);
        }
        if (key == KEY_STOPPED) take_stop_signal();
    }
}

#undef SCREEN_FILE_STATE
