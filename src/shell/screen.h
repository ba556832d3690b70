// The terminal screen, the keyboard and the interrupt poll; the commands
// "screen", "cls" and "system".
#pragma once
#include "shell/shell_state.h"

void linset_screen_size();
void auto_reset_screen_size();
void win_autoreset();
void close_vuk_console();
void clear_terminal();                    // clears the terminal screen (nothing without a screen)
void set_getkey(int mode);
int kbhit();
int getdach();
// A key typed at the terminal, or none when no key can be read (no screen,
// or the terminal has gone): for questions whose answer must not default to yes.
int read_key_or(int none);
void prepare_query(int on);
// Shows a question on the screen stream and reads keys until 'y' or 'n'
// (either case); 1 unless the answer is 'n'.
int ask_yes_no(const char* question);
void intrupt(int mode);
// SIGINT and SIGTERM set stop_signalled, which the next poll of intrupt takes
// as the interrupt key: a search stops at its next safe point and keeps its
// trees. A second signal before the first was taken ends the process at once.
void catch_stop_signals();
// A stop signal waits to be taken. A SIGTERM that came with the loss of the
// parallel mode's daemon (which ends every task of its virtual machine with
// it, a master among them) is no stop: the parallel mode says so and closes,
// the signal is dropped, and the session goes on.
bool stop_signal_pending();
// Takes a stop signal that came, as intrupt does, without looking at the keys:
// the readers of files call it as they read on, so a file that never ends
// or a reader that loops still stops.
void take_stop_signal();
int sure_you_want_stop();
int sure_you_want_to_advance();
void screencom();
void clscom();
void systemcom();
bool interactive_terminal();              // standard input and error are terminals
