// Goto: the jump to a label in a command file, the default target file, and
// the target taken after an error (armed by the error path, run by the
// command loop). The scripting command "goto" reaches this through do_goto.
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include <cstring>
#include <strings.h>

void forget_goto_target_at(int level)
{
    if (goto_error_level >= 1 && goto_error_level <= level) goto_error_level = -1;
}

static void check_file_name(const char* name)
{
    if (strlen(name) > FILENAME_MAX_LEN) myerr("File name too long (max.: %i characters)", FILENAME_MAX_LEN);
}

static void check_label(const char* label)
{
    if (strlen(label) > LABEL_MAX_LEN) errmsg("Label is too long");
}

// While a file is searched for its label, nothing it holds is expanded and
// records closed at its end close quietly.
struct label_scan_guard {
    unsigned char menuing_was = menuing;
    int quotes_was = ignore_quotes;
    label_scan_guard()
    {
        menuing = 1;
        ignore_quotes = 1;
    }
    ~label_scan_guard()
    {
        menuing = menuing_was;
        ignore_quotes = quotes_was;
    }
};

// The next character of record r, or -1 once r is used up: reading on would
// close it and continue in the record below.
static int scan_ch(const input_record_rec* r)
{
    if (curproc != r || (r->at_end && !*input_at)) return -1;
    return gtch();
}

static int skip_blanks(const input_record_rec* r)
{
    int c;
    do c = scan_ch(r);
    while (c >= 0 && c <= ' ');
    return c;
}

// Reads the rest of a token that began with c into buf (at most size-1
// characters); false when it was longer. stop_at_semicolon leaves a ';' unread.
static bool read_token(const input_record_rec* r, int c, char* buf, size_t size, bool stop_at_semicolon)
{
    size_t n = 0;
    bool fits = true;
    while (c > ' ' && !(stop_at_semicolon && c == ';')) {
        if (n < size - 1) buf[n++] = static_cast<char>(c);
        else fits = false;
        c = scan_ch(r);
    }
    buf[n] = 0;
    if (c == ';' && stop_at_semicolon) ungtch();
    return fits;
}

// Reads record r word by word up to the word "label" followed by the label
// (both without regard to case); reading then goes on right after it.
static bool scan_to_label(const input_record_rec* r, const char* label)
{
    char word[8];
    char token[LABEL_MAX_LEN + 2];
    for (;;) {
        int c = skip_blanks(r);
        if (c < 0) return false;
        if (!read_token(r, c, word, sizeof word, false) || strcasecmp(word, "label")) continue;
        c = skip_blanks(r);
        if (c < 0) return false;
        if (read_token(r, c, token, sizeof token, true) && !strcasecmp(token, label)) return true;
    }
}

static void jump(const char* file, const char* label, int flag)
{
    recursion_permitted = 1;
    instance_count = 0;
    strcpy(cmdname, file);
    bool own = iamslave && !strcmp(file, "myself");
    if (own) open_instructions_record();
    else open_input_file();
    input_record_rec* r = curproc + 1;
    r->has_args = 1;
    if (flag) {
        on_prepared([] {
            read_run_arguments();
            gotc(';');
        });
        push_input_file();
    } else {
        unsigned char was = silent;
        silent = 7;
        push_input_file();
        silent = was;
    }
    if (own) input_at = input_from_master;
    if (strcmp(label, "-")) {
        bool found;
        {
            label_scan_guard guard;
            found = scan_to_label(r, label);
            if (!found && curproc == r) closeproc();
        }
        if (!found) {
            erdil();
            myp("Label \"%s\" not found in %s\n", label, file);
            return;
        }
    }
    erdil();
    if (!flag) {
        spewem("Reading from", file);
        return;
    }
    tojoin("Goto Label \"");
    tojoin(label);
    tojoin("\" in ");
    tojoin(file);
    if (r->nargs) {
        tojoin(" (args: ");
        join_arguments(r);
    } else {
        tojoin(" (no args.");
    }
    tojoin(")");
    spewout();
}

void do_goto(int flag)
{
    if (!flag) {
        jump(goto_error_file, goto_error_label, 0);
        return;
    }
    char file[FILENAME_MAX_LEN + 1];
    char label[LABEL_MAX_LEN + 1];
    switch (peep()) {
    case '-':
        gtnb();
        goto_default_set = 0;
        return;
    case '=':
        gtnb();
        if (!rdfilename()) errmsg("Define default target file");
        check_file_name(cmdname);
        strcpy(goto_default_file, cmdname);
        goto_default_set = 1;
        spewem("Default target for goto is", goto_default_file);
        return;
    case '[':
        gtnb();
        if (goto_error_level >= 0) errmsg("A target has been defined; undefine first, with 'goto ]'");
        if (!rdfilename()) errmsg("Define target file for error/break");
        check_file_name(cmdname);
        strcpy(file, cmdname);
        if (!rdfilename()) errmsg("Must give label to go to");
        check_label(cmdname);
        strcpy(goto_error_file, file);
        strcpy(goto_error_label, cmdname);
        goto_error_level = giveme_curproc_level();
        myp("Target for goto on error/break: %s (label: %s)\n", goto_error_file, goto_error_label);
        return;
    case ']':
        gtnb();
        goto_error_level = -1;
        spewem("Undefined error/break target");
        return;
    default:
        break;
    }
    if (goto_default_set) {
        strcpy(file, goto_default_file);
    } else {
        if (!rdfilename()) errmsg("Must give filename");
        check_file_name(cmdname);
        strcpy(file, cmdname);
    }
    if (!rdfilename()) errmsg("Must give label to go to");
    check_label(cmdname);
    strcpy(label, cmdname);
    jump(file, label, 1);
}

void call_do_goto() { do_goto(0); }
