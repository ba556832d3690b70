// The terminal screen and key polling. Without a terminal on standard input and
// standard error no screen is opened and no key is ever read, so piped command
// input is never consumed as keys.
#include "shell/screen.h"
#include "shell/loop.h"
#include "shell/output.h"
#include <cstdio>
#include <cstdlib>
#include <curses.h>
#include <unistd.h>

bool interactive_terminal() { return isatty(0) && isatty(2); }

void linset_screen_size()
{
    if (!interactive_terminal()) {
        // Output goes to a file or pipe: lines are never cut.
        screen_width = 100000;
        screen_size = 25;
        return;
    }
    use_env(TRUE);
    if (!screen_open) {
        WINDOW* w = initscr();
        if (!w) return;
        screen_open = true;
    }
    screen_size = getmaxy(stdscr) - getbegy(stdscr);
    screen_width = getmaxx(stdscr) - getbegx(stdscr);
    // The shell writes through standard error in cooked mode; curses only
    // measures the screen.
    endwin();
}

void close_vuk_console()
{
    if (screen_open) endwin();
    screen_open = false;
}

void set_getkey(int mode) { getkey_is_ready = mode == 1; }

int kbhit() { return 0; }

int getdach()
{
    if (!interactive_terminal()) return 'y';
    int c = getchar();
    return c == EOF ? 27 : c;
}

void prepare_query(int) {}

void intrupt(int) {}

void update_screen() {}

void clscom()
{
    if (!inbground && screen_open) {
        int rc = system("clear");
        (void)rc;
    }
    linsdone = atx = 0;
    notime();
}
