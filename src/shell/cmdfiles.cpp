// Command files: "procedure" opens a file of commands as a new input record, or
// closes the current one. Run files, goto and background instruction files are
// looked up here as well.
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/tokens.h"

void procedure_handler()
{
    int c = peep();
    if (c == '-' || c == '/') {
        gtnb();
        int next = gtch();
        ungtch();
        if (c == '-' || next == ';' || next <= ' ') {
            closeproc();
            notime();
            return;
        }
        ungtch();  // a '/' that begins an absolute file name
    }
    if (!rdfilename()) {
        closeproc();
        notime();
        return;
    }
    newproc();
    notime();
}

int find_run_file() { return 0; }

int reset_from_background() { return 0; }

void call_do_goto() {}

void forget_goto_target_at(int level)
{
    if (goto_error_level >= 1 && goto_error_level <= level) goto_error_level = -1;
}
