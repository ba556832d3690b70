// The terminal screen, key polling and interrupts.
#pragma once

// --- screen state ------------------------------------------------------------------------
inline bool screen_open = false;          // the curses screen is open
inline int getkey_is_ready = 0;           // standard input is in polling mode

void linset_screen_size();
void close_vuk_console();
void set_getkey(int mode);
int kbhit();
int getdach();
void prepare_query(int on);
void intrupt(int mode);
void clscom();
void update_screen();
bool interactive_terminal();              // standard input and error are terminals
