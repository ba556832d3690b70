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
