// The terminal screen, the keyboard and the interrupt poll; the commands
// "screen", "cls" and "system".
#pragma once

// --- screen and keyboard state ---------------------------------------------------------
inline bool screen_open = false;          // the curses screen is open; linset_screen_size, close_vuk_console
inline int fhandle = 0;                   // descriptor of standard input
inline int getkey_is_ready = 0;           // standard input is in polling mode; set_getkey, reset each command
inline char bf = ' ';                     // the key read by the last poll
inline bool terminal_gone = false;        // the terminal stopped answering (hang-up); keys then read as 'n'

// --- interrupt state -------------------------------------------------------------------
inline int breakwarn = 0;                 // length of the break confirmation, 0 none; "break /"
inline char breakwarntxt[256];            // the break confirmation; "break /"
inline int intrupted_some_wait = 0;       // a slave's wait was interrupted; cleared by the poll

void linset_screen_size();
void auto_reset_screen_size();
void win_autoreset();
void close_vuk_console();
void clear_terminal();                    // clears the terminal screen (nothing without a screen)
void set_getkey(int mode);
int kbhit();
int getdach();
int mygetdach();
void prepare_query(int on);
// Shows a question on the screen stream and reads keys until 'y' or 'n'
// (either case); 1 unless the answer is 'n'.
int ask_yes_no(const char* question);
void intrupt(int mode);
int sure_you_want_stop();
int sure_you_want_to_advance();
void screencom();
void clscom();
void systemcom();
void menuoff();
bool interactive_terminal();              // standard input and error are terminals
