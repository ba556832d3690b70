// Session settings: the command echo and the watch mark.
#include "shell/settings.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/util.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/tokens.h"
#include <cstdio>
#include <cctype>
#include <cstring>

static double lasttime = 0;               // time mark of "watch"

void echoit(const char* name, const char* prefix)
{
    if (!myecho || !strcmp(name, "view")) return;
    tojoin(prefix);
    for (const char* p = name; *p; ++p) spewch(toupper(static_cast<unsigned char>(*p)));
    spewout();
}

void set_inittime() { timeset(&lasttime); }

int istrueslash(int consume)
{
    if (consume) gtch();
    int c = gtch();
    ungtch();
    ungtch();
    return c == ';' || c <= ' ';
}

static void close_log()
{
    fbuf_flush();
    if (logfile && logfile != stderr && logfile != stdout) fclose(logfile);
    logfile = stderr;
}

void logcom()
{
    int c = peep();
    if (c == '/' && istrueslash(1)) {
        gtch();
        close_log();
        return;
    }
    bool append = false;
    if (c == '+') {
        gtnb();
        append = true;
    }
    if (!rdfilename()) {
        if (!has_log() || logfile == stdout) spewem("No Log file open");
        else spewem("Log file:", logfilename);
        return;
    }
    spewem("Log file:", cmdname);
    close_log();
    FILE* f = !strcmp(cmdname, "stdout") ? stdout : fopen(cmdname, append ? "a+" : "w");
    if (!f) errmsg("Cannot open file", cmdname);
    logfile = f;
    snprintf(logfilename, sizeof logfilename, "%s", cmdname);
}
