// The terminal screen, the keyboard and the interrupt poll; the commands
// "screen", "cls" and "system".
#pragma once
#include "shell/shell_state.h"
#include <string>

void linset_screen_size();
// Text for the screen stream. While the screen is open each row is cut at the
// screen's width (as the output layer cuts its lines) and kept, so that the
// screen can be drawn again after a resize.
void screen_write(const char* s, size_t n);
// A question or a prompt: kept as screen_write keeps it, but a row wider than
// the screen goes on to the next (broken at a blank), so that the keys that
// answer it stay in sight.
void screen_write_wrapped(const char* s, size_t n);
// For the line editor, which wraps its own line: neither cut nor kept.
void screen_write_raw(const char* s, size_t n);
// The terminal's control string of that name (terminfo), or otherwise when
// it has none; only while the screen is open.
const char* terminal_string(const char* name, const char* otherwise);
// Keeps the row the line editor wrote, as it stands when its line is done
// (the row is then finished).
void screen_note_row(const std::string& row);
// Draws the kept rows again on a cleared screen (see follow_resize).
void draw_rows_again(bool with_current);
// After the terminal was resized: curses takes the new size and the screen is
// drawn again from what was written on it; with_current false leaves the
// cursor's row to the line editor. False when there was no resize.
bool follow_resize(bool with_current = true);
void auto_reset_screen_size();
void win_autoreset();
void close_vuk_console();
void clear_terminal();                    // clears the terminal screen (nothing without a screen)
void set_getkey(int mode);
int kbhit();
int getdach();
// A key typed at the terminal, or none when no key can be read (no screen,
// or the terminal has gone): for questions whose answer must not default to yes.
// A stop signal that comes while it waits is taken as the interrupt key is
// (the command ends, or the search stops and none is returned). After a
// resize the screen is drawn again and the wait goes on; with resizes set
// the caller gets KEY_RESIZE instead, to draw its own screen.
int read_key_or(int none, bool resizes = false);
// What wait_for_key returns besides keys: a stop signal (SIGINT, or a
// SIGTERM that is no daemon's), which it leaves to the caller to take; a
// note written while it waited (the daemon of the parallel mode stopped).
constexpr int KEY_STOPPED = -2;
constexpr int KEY_NOTE = -3;
// Waits for one key at the terminal; for the line editor, which draws its
// own line and takes a stop itself. Besides keys it returns KEY_STOPPED,
// KEY_NOTE, KEY_RESIZE (curses has the new size and the screen is cleared:
// follow_resize's drawing is the caller's), and ERR when no key can be read
// (no screen, the terminal gone).
int wait_for_key();
// Keys typed or pasted ahead of the next typed line: what a poll or a
// question read and did not act on, and a key that the wait after "system"
// took. They are kept in order, and the line reader takes them before any
// key typed later.
// A key is text when it came with other keys at once (pasted, or typed
// ahead faster than the keys were read): the line editor takes a tab in
// text as a blank and text whole, where a key typed alone edits the line.
void keep_key_for_next_line(int key, bool text = false);
// The next kept key (a special key decoded), and whether it is text; 0 when
// there is none.
int take_key_for_next_line(bool* text = nullptr);
// The next key of the line being typed: a kept key first, else one from the
// terminal (with wait_for_key's returns besides keys); the keys that came
// with it are kept as text, and it is text then.
int next_line_key(bool& text);
// The printable text (tabs as blanks) that begins the kept keys, taken.
std::string take_kept_text();
// Keys wait to be read, kept or at the terminal, or the line editor holds
// the rest of a line too long for one read.
bool keys_typed_ahead();
// One look at the keyboard without waiting, for the polls of long work: a
// key of acts (ESC is 27) pressed alone is returned for the caller to act
// on. Any other key, and keys that came together (pasted, or typed ahead
// faster than the polls), are kept for the next line, as are the letters of
// acts while a line typed ahead is unfinished; 0 then. ESC (when in acts)
// that ends keys read at once is returned after the keys before it are kept.
int poll_key(const char* acts);
// The key that answers a question or ends a pause: pressed alone, or
// followed by nothing but line ends. Keys that come together (text pasted
// at the prompt, lines typed ahead) never answer: they are kept for the next
// line and the wait goes on. none when no key can be read (no screen, the
// terminal gone) or a stop signal was taken, as read_key_or.
int answer_key_or(int none);
int answer_key();                         // as getdach: 'y' without a screen, 'n' when none can be read
void prepare_query(int on);
// Shows a question on the screen stream and reads keys (answer_key) until
// 'y' or 'n' (either case); 1 unless the answer is 'n'.
int ask_yes_no(const char* question);
// The interrupt poll: mode 1, the poll of long work, looks at the keys (and
// stop signals) without waiting; mode 0 waits for a key (the pager); mode 2
// stops now; mode 100 looks for a background run's control files at once.
void intrupt(int mode);
// As intrupt(1), at a line of output: an ESC read with the line of a command
// that a stop would abandon is left for the polls of its long work.
void intrupt_at_output();
// Called by the command loop once a command has ended and reported: a stop
// that came while it ran (taken by a poll, or a signal none took) now closes
// nested input files, unwinds the loops and drops the rest of the line.
void end_command_stop();
// SIGINT, SIGTERM and SIGHUP set stop_signalled, which the next poll of
// intrupt takes as the interrupt key: a search stops at its next safe point
// and keeps its trees. A second signal before the first was taken ends the
// process at once.
void catch_stop_signals();
// The signals that also end the input where they find it waiting (SIGTERM,
// and SIGHUP, the hangup of a closed terminal): the run ends as at the end of
// its commands, its files closed whole.
bool ends_the_run(int sig);
// Leaves the screen as endwin would, with what is safe in a signal handler:
// for the signals that end the program, so that the shell gets its terminal back.
void restore_terminal_at_signal();
// A stop signal waits to be taken. A SIGTERM that came with the loss of the
// parallel mode's daemon (which ends every task of its virtual machine with
// it, a master among them) is no stop: the parallel mode says so and closes,
// the signal is dropped, and the session goes on.
bool stop_signal_pending();
// Takes a stop signal that came, as intrupt does, without looking at the keys:
// the readers of files call it as they read on, so a file that never ends
// or a reader that loops still stops.
void take_stop_signal();
// As take_stop_signal, where a line is typed for a command that asks for
// more of its text: the stop drops that command, unless a search or a run of
// replications reads the line.
void take_stop_signal_at_prompt();
int sure_you_want_stop();
int sure_you_want_to_advance();
void screencom();
void clscom();
void systemcom();
bool interactive_terminal();              // standard input and error are terminals
