// The input stack and the default character reader: refilling records from
// their streams or the terminal, end of input, opening and closing records.
// The background instruction files and the line editor live elsewhere.
#include "shell/input.h"
#include "shell/blocks.h"
#include "shell/cmdfiles.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/infile.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <curses.h>
#include <cstring>
#include <poll.h>
#include <unistd.h>

int giveme_curproc_level() { return static_cast<int>(curproc - procnest); }

#define INPUT_FILE_STATE(X, A) \
    X(state, char*, purge_left_at, nullptr) /* where the last purge left the piped base input: an error there, */ \
                                            /* with nothing read since, drops that line too */ \
    X(state, bool, rest_is_comment, false)  /* the base input's text from the error on is a comment to its end: */ \
                                            /* the purge drops all of it */
VUK_FILE_STATE(INPUT_FILE_STATE)

bool in_record_text(const char* p)
{
    return curproc && p >= curproc->text && p < curproc->text + sizeof curproc->text;
}

// The record's text moved or lost its start: every position remembered in it
// follows. Positions in [lo, hi] move by delta; those in [text, lo) pointed at
// text that is gone.
static void text_moved(input_record_rec* r, char* lo, char* hi, long delta)
{
    char* text = r->text;
    auto follow = [&](char*& p) {
        if (p >= lo && p <= hi) p += delta;
        else if (p >= text && p < lo) p = nullptr;
    };
    if (r == curproc) {
        follow(input_at);
        follow(base_purged_at);
        if (r == procnest) follow(purge_left_at);
    }
    follow(r->resume_at);
    follow(r->fresh);
    if (!r->fresh) r->fresh = text;
    if (r == curproc) command_start_moved(text, lo, hi, delta);
    input_text_moved(text, lo, hi, delta);
}

// Drops the text of the current record r before `from` (the text still in
// use runs from there to its zero) by moving the rest to the front.
static void drop_text_before(input_record_rec* r, char* from)
{
    if (from <= r->text) return;
    char* end = from + strlen(from);
    memmove(r->text, from, static_cast<size_t>(end - from) + 1);
    text_moved(r, from, end, -static_cast<long>(from - r->text));
}

// What a refill keeps of the text already read: up to INPUT_KEEP bytes before
// the read position, so that a step back and a look back at the last
// characters read see them whatever the block.
static char* kept_from(input_record_rec* r)
{
    long before = static_cast<long>(input_at - r->text);
    return input_at - (before < INPUT_KEEP ? before : INPUT_KEEP);
}

static void mark_end_of_input()
{
    input_record_rec* r = curproc;
    r->at_end = 1;
    r->skip_line = r->skip_command = 0;
    // a stream's text ends with what was read, the end follows it
    if (r->stream && !r->from_terminal && in_record_text(input_at)) {
        drop_text_before(r, kept_from(r));
        input_at += strlen(input_at);
        strcpy(input_at, "\n;");
        r->fresh = input_at;
    } else {
        strcpy(r->text, "\n;");
        input_at = r->fresh = r->text;
    }
    if (r->from_terminal) fputs("\n\n", stderr);
}

// Background runs never read standard input: once their words are used up they
// take a further instruction file or end.
static void end_background_input()
{
    // the words end the command or comment they leave open: refused (which
    // ends the run as an error does), never continued by the text of a
    // further instruction file
    char inside[96];
    if (open_at_text_end(0, -1, inside, sizeof inside)) refuse_left_open("input", inside);
    if (reset_from_background()) return;
    if (has_log()) {
        fbuf_flush();
        fputs("\nQuitting VUK...\n", logfile);
        fflush(logfile);
    }
    throw vuk_exit{1};
}

// Reads what is available of a file or piped stream into at, at most size
// bytes.
static size_t read_some(input_record_rec* r, char* at, size_t size)
{
    int fd = fileno(r->stream);
    ssize_t got;
    while ((got = read(fd, at, size)) < 0) {
        // a stop signal while the base input waits for commands ends the input
        int error = errno;                // the check of a stop signal may change errno
        if (error == EINTR && stop_signal_pending() && r == procnest) break;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) break;
        // A descriptor inherited in non-blocking mode: wait for input.
        pollfd wait_for_input = {fd, POLLIN, 0};
        poll(&wait_for_input, 1, -1);
    }
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// Reads the next piece of a file or piped stream into at (at most size
// bytes), terminated: whatever is available, so a program writing commands
// into a pipe one at a time gets each one run as soon as it arrives. A
// byte-order mark at the start of the stream (as some editors save text) is
// no part of the text. NUL bytes would end the text early, so they are read
// as blanks.
static size_t read_input_block(input_record_rec* r, char* at, size_t size)
{
    size_t n = read_some(r, at, size);
    if (n && r->at_start) {
        // the mark may come in pieces down a pipe: it is looked at whole
        while (n < BYTE_ORDER_MARK_SIZE && !memcmp(at, "\xEF\xBB\xBF", n)) {
            size_t more = read_some(r, at + n, size - n);
            if (!more) break;
            n += more;
        }
        r->at_start = 0;
        if (starts_with_byte_order_mark(at, n)) {
            n -= BYTE_ORDER_MARK_SIZE;
            memmove(at, at + BYTE_ORDER_MARK_SIZE, n);
            if (!n) n = read_some(r, at, size);     // the mark came alone down a pipe
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!at[i]) at[i] = ' ';
    at[n] = 0;
    return n;
}

// Reads more of the current record's stream behind its text, for a look
// ahead; false when nothing more can come (the end of the stream, a typed
// line, a text in memory, input still to drop after an error).
static bool read_ahead()
{
    input_record_rec* r = curproc;
    if (!r || !r->stream || r->from_terminal || r->at_end || r->drained || r->skip_line || r->skip_command) return false;
    if (r == procnest && (inbground || parsing_args)) return false;
    if (!in_record_text(input_at)) return false;
    char* end = input_at + strlen(input_at);
    char* limit = r->text + sizeof r->text - 4;      // room for the end's "\n;" and the zero
    if (limit - end < INPUT_KEEP) {
        drop_text_before(r, kept_from(r));
        end = input_at + strlen(input_at);
    }
    size_t room = static_cast<size_t>(limit - end);
    if (!read_input_block(r, end, room < INPUT_BLOCK ? room : INPUT_BLOCK)) {
        r->drained = 1;
        return false;
    }
    return true;
}

int input_peek(int k)
{
    for (;;) {
        const char* p = input_at;
        int i = 0;
        while (i < k && p[i]) ++i;
        if (p[i]) return static_cast<unsigned char>(p[i]);
        if (!read_ahead()) return 0;
    }
}

bool base_input_ends_before(bool (*closed)(const char* text, void* context), void* context)
{
    input_record_rec* r = curproc;
    // command-line words are followed by standard input, except in a background run
    if (r != procnest || r->from_terminal || (parsing_args && !inbground) || r->skip_line || r->skip_command) return false;
    char text[INPUT_BLOCK + 1];
    for (;;) {
        if (!in_record_text(input_at)) return false;
        size_t n = strnlen(input_at, INPUT_BLOCK);
        memcpy(text, input_at, n);
        text[n] = 0;
        // the base input reads a ',' as a ';'
        if (!doing_quotes)
            for (size_t i = 0; i < n; ++i)
                if (text[i] == ',') text[i] = ';';
        if (closed(text, context) || n >= INPUT_BLOCK) return false;
        // one more character: a look ahead of less than a block always
        // finds room behind the text
        if (!input_peek(static_cast<int>(n))) return inbground ? will_not_reset_from_background() != 0 : r->at_end || r->drained;
    }
}

// What an error left to drop from the base input, from the read position: up
// to the ';' (or the ',' read as one, unless the block holds commas as data)
// that closes a data block, then the rest of the line. False when all the
// text went and the dropping goes on.
static bool drop_discarded(input_record_rec* r)
{
    char* p = input_at;
    if (r->skip_command) {
        p += strcspn(p, r->skip_command == 2 ? ";" : ";,");
        if (!*p) {
            input_at = p;
            return false;
        }
        r->skip_command = 0;
        r->skip_line = 1;
    }
    if (r->skip_line) {
        char* nl = strchr(p, '\n');
        if (!nl) {
            input_at = p + strlen(p);
            return false;
        }
        r->skip_line = 0;
        p = nl + 1;
    }
    input_at = p;
    return *p != 0;
}

// One typed line into r's text, with the prompt; false at the end of input.
static bool read_terminal_line(input_record_rec* r)
{
    if (auto_view) {
        silent = static_cast<unsigned char>((silent & 1) | 2);
        view_text_buffer(nullptr, nullptr);
    }
    set_getkey(0);
    // the rest of a long typed line goes on the logged line, with no prompt
    if (superecho && has_log() && !line_rest_pending()) {
        fbuf_flush();
        fputs(prompt, logfile);
        fflush(logfile);
    }
    if (recall_commands && screen_open) {
        if (!command_recaller(r->text, INPUT_BLOCK, prompt)) return false;
    } else {
        // Typed lines are read in the terminal's own line mode.
        if (screen_open) endwin();
        fputs("\n", stderr);
        fputs(prompt, stderr);
        // keys typed ahead begin the line (shown, as the terminal echoes the
        // rest); a whole line among them is the line
        char* at = r->text;
        char* const last = r->text + INPUT_BLOCK - 1;
        bool whole = false;
        while (!whole && at < last) {
            int key = take_key_for_next_line();
            if (!key) break;
            if (key == '\n' || key == '\r' || key == KEY_ENTER) {
                *at++ = '\n';
                whole = true;
            } else if (key == 127 || key == 8 || key == KEY_BACKSPACE) {
                if (at > r->text) {
                    --at;
                    fputs("\b \b", stderr);
                }
            } else if ((key >= ' ' && key < 127) || key == '\t') {
                *at++ = static_cast<char>(key);
                fputc(key, stderr);
            }
        }
        *at = 0;
        if (whole) fputc('\n', stderr);
        fflush(stderr);
        while (!whole && !fgets(at, static_cast<int>(INPUT_BLOCK + 1 - (at - r->text)), r->stream)) {
            // a signal: SIGTERM ends the input, SIGINT is the interrupt key
            if (!ferror(r->stream) || !stop_signalled) return false;
            clearerr(r->stream);
            if (ends_the_run(stop_signalled) && stop_signal_pending()) return false;
            take_stop_signal_at_prompt();
            stop_signalled = 0;
        }
    }
    if (superecho && has_log()) {
        fputs(r->text, logfile);
        fflush(logfile);
    }
    return true;
}

static void refill()
{
    input_record_rec* r = curproc;
    bool base = r == procnest;
    if (base && inbground) {
        end_background_input();
        return;
    }
    if (!r->stream) {
        mark_end_of_input();
        return;
    }
    // every block of a nested file passes here, whatever loop reads it
    if (!base) take_stop_signal();
    if (base) {
        parsing_args = 0;
        base_purged_at = nullptr;
    }
    if (!r->from_terminal) {
        for (;;) {
            // the text goes on behind what is kept of the text read so far
            drop_text_before(r, kept_from(r));
            size_t n = r->drained ? 0 : read_input_block(r, input_at, INPUT_BLOCK);
            if (!n) {
                mark_end_of_input();
                return;
            }
            r->fresh = input_at;
            bool dropping = r->skip_line || r->skip_command;
            if (drop_discarded(r)) {
                // the drop an error began ends here, as it would have had
                // the whole line been read before the error
                if (base && dropping) purge_left_at = input_at;
                return;
            }
        }
    }
    do {
        // what an error left to drop from typed input is only what was typed
        // before the prompt came back; a line typed at the prompt is new
        if ((r->skip_command || r->skip_line) && !keys_typed_ahead()) r->skip_command = r->skip_line = 0;
        if (!read_terminal_line(r)) {
            mark_end_of_input();
            return;
        }
        input_at = r->fresh = r->text;
    } while (!drop_discarded(r));
}

// A record's text ends the command read from it: a command still reading
// when its file or block has ended (a name, a parenthesis, a quote or a
// script left open) is refused there, and never reads on into the text of
// the record below (the caller's next commands, a script's next statement).
// Readers that meet the end themselves (a block skipped or copied, a data
// file read inside a command, a redirected section) say so and go on.
// The name of the current record's text in that refusal.
static void name_of_text(char* what, size_t size)
{
    snprintf(what, size, "%s%s", curproc->stream ? "file " : "", curproc->name);
}

// The same for the text whose end lies at p: a loop's body copy is "loop N",
// the base input "input".
static void name_of_text_ending_at(const char* p, char* what, size_t size)
{
    int loop = loop_copy_ends_at(p);
    if (loop > 0) snprintf(what, size, "loop %i", loop);
    else if (curproc == procnest) snprintf(what, size, "input");
    else name_of_text(what, size);
}

static void refuse_command_past_end()
{
    if (ignore_eof_msg || reading_literal_file || reading_nexus_file) return;
    char inside[96];
    if (!open_at_text_end(giveme_curproc_level(), -1, inside, sizeof inside)) return;
    char what[sizeof curproc->name + 16];
    name_of_text(what, sizeof what);
    refuse_left_open(what, inside);
}

bool read_text_end_mark()
{
    const char* p = input_at;
    if (!p) return false;
    // the ';' that ends a loop's body copy
    if (loop_copy_ends_at(p) > 0) return true;
    // the ';' a C script's command text is given before its end byte
    if (*p == BLOCK_END) return true;
    // the end a used-up block text is given
    return curproc != procnest && !curproc->stream && curproc->at_end && !*p;
}

void refuse_open_at_text_end(const char* command)
{
    char what[sizeof curproc->name + 16];
    name_of_text_ending_at(input_at, what, sizeof what);
    char inside[96];
    snprintf(inside, sizeof inside, "\"%s\"", command);
    errmsg("Unexpected end of", what, "inside command", inside);
}

// A look ahead that found nothing more met the end of the text being read
// unless that text goes on where the look cannot see: a typed line (the
// next line is typed later), a substitution (read inside the text around
// it), the command-line words of a run that reads standard input after them.
static bool peek_met_text_end()
{
    if (reading_substitution_text()) return false;
    if (!in_record_text(input_at)) return true;
    if (curproc->from_terminal) return false;
    return !(curproc == procnest && parsing_args && !inbground);
}

int comment_end_ahead(int k)
{
    int last = '*';
    for (int i = k + 2; i < k + INPUT_BLOCK; ++i) {
        // the text up to i is there (each character before it was): only its
        // end needs the look ahead, which may move the text
        int c = static_cast<unsigned char>(input_at[i]);
        if (!c && !(c = input_peek(i))) return peek_met_text_end() ? 0 : -1;
        if (c == '/' && last == '*') return i + 1;
        last = c;
    }
    return -1;
}

void refuse_comment_at_text_end(int k, const char* command)
{
    char what[sizeof curproc->name + 16];
    name_of_text_ending_at(input_at + strlen(input_at), what, sizeof what);
    // the rest of the base input is the comment: none of it is read as
    // commands after the error
    if (curproc == procnest && curproc->stream && in_record_text(input_at)) rest_is_comment = true;
    input_at += k;
    char inside[96];
    snprintf(inside, sizeof inside, "a comment after command \"%s\"", command);
    refuse_left_open(what, inside);
}

char getbuff()
{
    --input_at;
    while (curproc->at_end && curproc != procnest) {
        refuse_command_past_end();
        closeproc();
    }
    if (curproc->from_terminal) linsdone = 0;
    if (!*input_at) refill();
    return *input_at++;
}

int normal_gtch()
{
    if (curproc == procnest && !doing_quotes && *input_at == ',') *input_at = ';';
    int c = static_cast<unsigned char>(*input_at++);
    if (!c) {
        c = static_cast<unsigned char>(getbuff());
        if (c == ',' && curproc == procnest && !doing_quotes) c = ';';
    }
    if (c == '\n') ++curproc->line;
    if (c == ';' && curproc == procnest) ++base_semicolons;
    return c;
}

// A line end pushed back is counted again when it is read again.
void normal_ungtch()
{
    const char* t = curproc->text;
    bool in_text = input_at >= t && input_at <= t + sizeof curproc->text;
    const char* begin = in_text || !curproc->text_begin ? t : curproc->text_begin;
    if (input_at <= begin) return;
    --input_at;
    if (*input_at == '\n') --curproc->line;
}

char* macrogetbuff()
{
    bool closed = false;
    while (curproc->at_end && curproc != procnest) {
        refuse_command_past_end();
        closeproc();
        closed = true;
    }
    if (curproc->from_terminal) linsdone = 0;
    if (closed && reading_nexus_file) {
        reading_nexus_file = 0;
        return input_at;
    }
    // the record returned to goes on with the rest of its text
    if (closed && *input_at) return input_at;
    refill();
    return input_at;
}

int izatty(FILE* f) { return f ? isatty(fileno(f)) : 0; }

void init_input_stack(const char* text)
{
    input_record_rec* r = procnest;
    curproc = procnest;
    r->loop_base = -1;
    r->highest_var = 0;
    r->at_end = 0;
    r->has_args = 0;
    r->nargs = 0;
    r->skip_line = r->skip_command = 0;
    r->args[0] = dabinname;
    run_args_at = run_args;
    r->args[1] = r->args_mark = run_args_at;
    r->text[0] = 0;
    r->at_start = 0;
    r->drained = 0;
    r->fresh = r->text;
    if (!text) {
        r->stream = stdin;
        r->at_start = 1;
        r->from_terminal = izatty(stdin);
        strcpy(r->name, "Standard Input");
        if (!iamslave) {
            size_t len = 0;
            for (int i = 1; i < main_argc; ++i) {
                size_t n = strlen(main_argv[i]);
                if (len + n + 2 > INPUT_BLOCK) {
                    fputs("Command line too long\n", stderr);
                    throw vuk_exit{255};
                }
                memcpy(r->text + len, main_argv[i], n);
                len += n;
                r->text[len++] = ' ';
            }
            r->text[len++] = '\n';
            r->text[len] = 0;
            input_at = r->text;
        } else {
            r->stream = nullptr;
            input_at = input_from_master ? input_from_master : r->text;
        }
    } else {
        r->stream = nullptr;
        r->from_terminal = 0;
        strcpy(r->name, "Menu");
        size_t n = strlen(text);
        if (n > INPUT_BLOCK) {
            fputs("Command text too long\n", stderr);
            throw vuk_exit{255};
        }
        memcpy(r->text, text, n + 1);
        input_at = r->text;
    }
    r->resume_at = input_at;
}

void free_input_stack()
{
    free(procnest);
    procnest = curproc = nullptr;
}

int end_of_input() { return procnest[0].at_end || macroswapping == -1; }

int end_of_file() { return curproc->at_end; }

void check_eof()
{
    if (menuing) return;
    if (!curproc->at_end) return;
    if (reading_literal_file) {
        closeproc();
        reading_literal_file = 0;
        ungtch();
        return;
    }
    // Otherwise the file's end mark ("\n;") is read first, as the plain
    // reader reads it: a file whose last command is complete ends quietly,
    // and a command or comment still reading past the mark is refused when
    // the file closes (refuse_command_past_end).
}

void place_input_buffer_in_return()
{
    char* instructions = input_from_master;
    if (!instructions) return;
    char* last = nullptr;
    for (char* p = strstr(instructions, "return"); p; p = strstr(p + 1, "return")) last = p;
    input_at = last ? last : instructions;
}

void closeproc()
{
    if (curproc == procnest) {
        if (iamslave) place_input_buffer_in_return();
        return;
    }
    input_record_rec* r = curproc;
    int level = giveme_curproc_level();
    forget_goto_target_at(level);
    if (macroswapping) --macroswapping;
    if (r->stream) fclose(r->stream);
    r->stream = nullptr;
    run_args_at = r->args_mark;
    curproc = r - 1;
    input_at = curproc->resume_at;
    close_file_loops(r->loop_base);
    set_addatloop(curproc->loop_base, r->saved_var_shift);
    close_file_varnames();
    set_highest(curproc->highest_var);
    // a task's base input (its instructions) stands where standard input would
    bool base_input = curproc->stream == stdin || (iamslave && curproc == procnest);
    bool quiet = (menuing != 0) || base_input || running_pico || reading_literal_file;
    if (!quiet) spewem("Again reading from", curproc->name);
    if (curproc == procnest && !jaking) erdil_forgood();
}

const char* giveme_curproc_name() { return curproc->name; }
const char* current_input_name() { return curproc->name; }
void copyfilename(char* buffer) { strcpy(buffer, curproc->name); }
int reading_screen() { return curproc->from_terminal; }
int time_for_needwun() { return curproc->from_terminal; }
int numargs() { return curproc->nargs; }
int give_narg() { return curproc->nargs; }
const char* give_runarg(int i) { return i >= 0 && i <= curproc->nargs ? curproc->args[i] : nullptr; }
int giveme_atvar() { return curproc->var_shift; }
void set_this_atvar(int v) { curproc->var_shift = v; }
void set_lovarnam(char* p) { curproc->var_mark = p; }
char* giveme_lovarnam() { return curproc == procnest ? nullptr : (curproc - 1)->var_mark; }
void a_touch_for_highest(int v) { curproc->highest_var = v; }
void switch_curproc_highest(int v) { curproc->highest_var = v; }
void change_highest(int v)
{
    if (v > curproc->highest_var) curproc->highest_var = v;
}

// After an error: typed input starts again with a fresh line; piped input loses
// only the rest of the line being read, never the commands after it. An error
// inside a data block (a matrix, a tree list, a names or costs text) that
// began at the base input also drops the rest of that block, up to its ';'
// and the end of that line, however many lines or reads away: its rows are
// never run as commands. Typed input drops only lines typed ahead of the
// prompt: those the user types after seeing the error are new commands.
void empty_base_input()
{
    input_record_rec* r = procnest;
    if (data_block_from >= 0 && base_semicolons == data_block_from && !r->at_end) r->skip_command = commas_in_data ? 2 : 1;
    data_block_from = -1;
    commas_in_data = 0;
    if (rest_is_comment) {
        // the look ahead read the input to its end: the input ends here
        rest_is_comment = false;
        r->at_end = 1;
        r->skip_line = r->skip_command = 0;
        r->text[0] = 0;
        input_at = r->resume_at = r->fresh = r->text;
        return;
    }
    if (r->stream && !r->from_terminal && !r->at_end && !parsing_args) {
        // Purged again in the same command with nothing read from it since (a
        // stop taken inside a search, then the error that ends what ran the
        // search): nothing more is dropped.
        if (input_at == base_purged_at) return;
        // the text read last is kept in front of each refill: a line end
        // read just before it is seen
        bool at_line_start = in_record_text(input_at) && input_at > r->text && input_at[-1] == '\n' &&
                             input_at != purge_left_at;
        if (!at_line_start) r->skip_line = 1;
        if (!in_record_text(input_at)) input_at = r->text + strlen(r->text);
        drop_discarded(r);
        // nothing moves: the positions remembered in the text stay right
        input_at = r->resume_at = base_purged_at = purge_left_at = r->fresh = input_at;
        return;
    }
    // A typed line (or the command-line words) goes whole, with the rest of
    // a line too long for one read; a block whose end is in what goes is
    // done with.
    if (r->skip_command) drop_discarded(r);
    r->skip_line = line_rest_pending();
    r->text[0] = 0;
    input_at = r->resume_at = r->fresh = r->text;
}

#undef INPUT_FILE_STATE
