// The scripting reader (macro_gtch and its raw variants) and the language's
// part of the error display. The substitutions themselves and the loop turns
// are plugged in through reader_substitute and reader_loop_turn; the shell
// owns the input records, their refills and the goto engine.
#include "script/reader.h"
#include "script/macro.h"
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include <array>
#include <cstring>

int (*reader_substitute)(int c) = nullptr;
void (*reader_loop_turn)() = nullptr;

// Characters that need more than a pointer step: the end of a text, the
// comma of the base input, "@@", line ends, ";" (counted at the base input),
// "/" (comments) and the characters that start substitutions.
static constexpr std::array<unsigned char, 256> special_table()
{
    std::array<unsigned char, 256> t{};
    for (unsigned char c : {'\0', ',', '@', '\n', ';', '/', '\'', '"', '$', '%', '#'}) t[c] = 1;
    return t;
}
static constexpr std::array<unsigned char, 256> special = special_table();

static bool starts_substitution(int c) { return c == '\'' || c == '"' || c == '$' || c == '%' || c == '#'; }

// A blank delivered for a loop turn or a comment has no position of its own:
// the read position right after it must not be stepped back. It holds only
// until the next character that takes the slow path (every jump of the read
// position does), so no later text that comes to lie at the same address is
// taken for it.
static char* no_back = nullptr;

void begin_expansion(char* end)
{
    bool from_str_space = input_at >= str_space && input_at < str_space + STR_SPACE;
    if (!from_str_space || !expansion_return) expansion_return = input_at;
    expansion_end = end + 1;
    input_at = str_space;
}

bool reading_substitution() { return input_at > str_space && input_at <= str_space + STR_SPACE; }

static bool at_expansion_end() { return expansion_end && input_at + 1 == expansion_end; }

static bool in_loop_copy()
{
    return atloop >= 0 && atloop > addatloop && atloop != macroswaploop && reader_loop_turn;
}

int macro_needs_buff()
{
    if (*input_at) return -1;
    if (at_expansion_end()) {
        input_at = expansion_return;
        expansion_end = nullptr;
        expansion_return = nullptr;
        if (*input_at) return -1;
    }
    if (in_loop_copy()) {
        // the end of the body copy ends what began in it: a command or a
        // comment still open there is refused, never continued by the next
        // pass or by the text after the loop's "stop"
        char inside[96];
        if (open_at_text_end(giveme_curproc_level(), atloop, inside, sizeof inside)) {
            char loop[32];
            snprintf(loop, sizeof loop, "loop %i", atloop + 1);
            refuse_left_open(loop, inside);
        }
        reader_loop_turn();
        no_back = input_at;
        return ' ';
    }
    if (macroswapping == 1) {
        macroswapping = -1;
        return 0;
    }
    if (iamslave && curproc == procnest) errmsg("P-VUK: found end of instructions (possible syntax error)");
    macrogetbuff();
    bufstart = input_at;
    if (curproc != procnest) check_eof();
    return -1;
}

// "@@": a redirection into a labelled section of a file, or the end of the
// section being read.
static void redirection()
{
    ++input_at;
    if (reading_literal_file == 1) {
        erdil();
        closeproc();
        reading_literal_file = 0;
        return;
    }
    // the file name and label are read as words: a "/" in a path is no comment
    int getting_cmd_was = getting_cmd;
    getting_cmd = 0;
    reading_literal_file = 2;
    try {
        do_goto(1);
    } catch (...) {
        getting_cmd = getting_cmd_was;
        throw;
    }
    getting_cmd = getting_cmd_was;
    reading_literal_file = 1;
}

// A comment "/*" ... "*/" read raw; the opening "*" may also close it.
static void skip_comment()
{
    struct open_comment {
        open_comment() { comment_begins(); }
        ~open_comment() { comment_ends(); }
    } open;
    ++input_at;
    int last = '*';
    for (;;) {
        int c = truly_clean_gtch();
        if (c == '\n' && atloop < 0) ++curproc->line;
        if (c == '/' && last == '*') break;
        // the input ends inside it (a file's end was met when the file
        // closed, a block's where its text ended): an error, with the
        // comment taking the rest of the input
        if (procnest[0].at_end) refuse_left_open("input", "a comment");
        if (end_of_input()) break;
        if (macroreport) spewch(c);
        last = c;
    }
    if (macroreport) newln();
}

static int slow_gtch()
{
    int c;
    no_back = nullptr;
    for (;;) {
        char* p = input_at;
        c = static_cast<unsigned char>(*p);
        if (!c) {
            int r = macro_needs_buff();
            if (r >= 0) return r;
            continue;
        }
        if (c == ',' && curproc == procnest && !reading_sectsch_insts && !doing_quotes) {
            *p = ';';
            c = ';';
        }
        input_at = p + 1;
        if (c == '@' && input_peek(0) == '@' && reading_literal_file < 2) {
            redirection();
            continue;
        }
        if (c == '\n' && atloop < 0) ++curproc->line;
        if (starts_substitution(c) && reader_substitute) c = reader_substitute(c);
        if (c == '/' && getting_cmd) {
            if (input_peek(0) != '*') continue;
            skip_comment();
            no_back = input_at;
            return ' ';
        }
        if (c == ';' && curproc == procnest) ++base_semicolons;
        return c;
    }
}

int macro_gtch()
{
    int c = static_cast<unsigned char>(*input_at);
    if (!special[c]) {
        ++input_at;
        return c;
    }
    return slow_gtch();
}

// A line end pushed back was counted when it was taken: the count is undone,
// so that it is counted once when it is read again.
void macro_ungtch()
{
    if (input_at == no_back || input_at == curproc->text || input_at == curproc->text_begin) return;
    --input_at;
    if (*input_at == '\n' && atloop < 0) --curproc->line;
}

int clean_gtch()
{
    int saved = ignore_quotes;
    ignore_quotes = 1;
    int c = macro_gtch();
    ignore_quotes = saved;
    return c;
}

int truly_clean_gtch()
{
    while (!*input_at) {
        int r = macro_needs_buff();
        if (r >= 0) return r;
    }
    return static_cast<unsigned char>(*input_at++);
}

// The lower bound of the text around the read position: the loop copy, the
// substitution buffer or the text of the last refill.
const char* text_start()
{
    const char* p = input_at;
    if (p >= str_space && p < str_space + STR_SPACE) return str_space;
    if (atloop >= 0 && loopstart && loopstart[atloop] && p >= loopstart[atloop] && p <= endis[atloop])
        return loopstart[atloop];
    const char* t = curproc->text;
    if (!in_record_text(p)) return p;
    // the text shown starts where the last refill or purge left it
    const char* fresh = curproc->fresh && curproc->fresh <= p ? curproc->fresh : t;
    return bufstart && bufstart >= fresh && bufstart <= p ? bufstart : fresh;
}

// A record's text moved or lost its start: the positions the scripting
// reader and the loops remember in it follow.
static void positions_moved(const char* text, const char* lo, const char* hi, long delta)
{
    auto follow = [&](char*& p) {
        if (p >= lo && p <= hi) p += delta;
        else if (p >= text && p < lo) p = nullptr;
    };
    follow(bufstart);
    follow(no_back);
    // where reading returns to is never in dropped text (no refill moves the
    // record while a substitution or a loop copy is read): these only move
    auto move = [&](char*& p) {
        if (p >= lo && p <= hi) p += delta;
    };
    move(expansion_return);
    if (loopreturn)
        for (int i = 0; i <= atloop && i < Maxloop; ++i) move(loopreturn[i]);
}

void reader_startup() { input_text_moved = positions_moved; }

// Up to 20 shown characters on each side of the read position, whitespace as
// one blank, and a "^" under the first character not yet read.
static void show_context()
{
    const char* here = input_at;
    const char* lo = text_start();
    const char* from = here;
    int shown = 0;
    while (from > lo && shown < 20) {
        --from;
        bool ws = static_cast<unsigned char>(*from) <= ' ';
        if (!(ws && from > lo && static_cast<unsigned char>(from[-1]) <= ' ')) ++shown;
    }
    int col = 0;
    bool last_ws = false;
    for (const char* q = from; q < here; ++q) {
        bool ws = static_cast<unsigned char>(*q) <= ' ';
        if (ws && last_ws) continue;
        spewch(ws ? ' ' : *q);
        ++col;
        last_ws = ws;
    }
    shown = 0;
    for (const char* q = here; *q && shown < 20; ++q) {
        bool ws = static_cast<unsigned char>(*q) <= ' ';
        if (ws && last_ws) continue;
        spewch(ws ? ' ' : *q);
        ++shown;
        last_ws = ws;
    }
    tojoin(" \n");
    spewspx(col);
    tojoin("^\n");
}

void macro_errline(int show_file)
{
    no_back = nullptr;
    reading_sectsch_insts = jaking = reading_parallel_insts = 0;
    close_script_files();
    if (atloop >= 0 && loopstart && loopstart[atloop] && input_at >= loopstart[atloop] && input_at <= endis[atloop]) {
        int line = 0;
        for (const char* q = loopstart[atloop]; q < input_at; ++q)
            if (*q == '\n') ++line;
        spewln();
        spewln();
        myp("At line %i of loop %i (value: %i)\n", line, atloop + 1, loopvalue[atloop]);
    }
    ignore_dollars = ignore_quotes = doingif = scanning_loopname = 0;
    silent = 0;
    spewout();
    if (show_file && curproc->stream != stdin) {
        if (atloop < 0) spewem("Error reading line", intvert(curproc->line), "of", curproc->name);
        else spewem("Error reading", curproc->name);
    }
    show_context();
    // the rest of a substitution text is not read after an error
    if (input_at >= str_space && input_at < str_space + STR_SPACE && expansion_return) input_at = expansion_return;
    expansion_end = expansion_return = nullptr;
}

block_copy_switches::block_copy_switches(bool dollars, bool sectsch) : eof_was(ignore_eof_msg), sectsch_set(sectsch)
{
    ignore_quotes = 1;
    if (dollars) ignore_dollars = 1;
    if (sectsch) reading_sectsch_insts = 1;
    ignore_eof_msg = 1;
}

block_copy_switches::~block_copy_switches()
{
    ignore_quotes = ignore_dollars = 0;
    if (sectsch_set) reading_sectsch_insts = 0;
    ignore_eof_msg = eof_was;
}

bool text_ends_with(const char* start, const char* end, const char* word)
{
    size_t n = strlen(word);
    return static_cast<size_t>(end - start) >= n && !memcmp(end - n, word, n);
}
