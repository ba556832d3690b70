// "loop", "endloop", "setloop" and "continue", the loop turn the scripting
// reader asks for at the end of a body copy, the loop line, and the loop base
// of each input file. The body copies and the level tables live in the
// scripting memory block (script/macro.cpp); the reader is script/reader.cpp.
#include "script/loops.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/reader.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

int loop_level() { return atloop; }

// The start of a level's memory: its name when it has one, else its copy.
static char* level_mark(int level) { return loopname[level] ? loopname[level] : loopstart[level]; }

static void close_level(int level)
{
    macloset(level_mark(level));
    atloop = level - 1;
}

// The reader at the end of the innermost loop's body copy: the next pass, or
// the end of the loop (reading goes on after its "stop").
static void loop_turn()
{
    // a loop that runs for ever ("setloop" back to its start) reads no new
    // input: a stop signal is taken here, at every turn
    take_stop_signal();
    int lv = atloop;
    // the step is added in 64 bits: a loop that ends at or near the largest
    // value ends there instead of wrapping round to the smallest
    long long next = static_cast<long long>(loopvalue[lv]) + loopstep[lv];
    loopvalue[lv] = static_cast<int>(std::clamp<long long>(next, INT_MIN, INT_MAX));
    if (interrupted_loop) {
        loopstep[lv] = 1;
        loopend[lv] = 0;
    }
    bool ended = loopstep[lv] < 0 ? next < loopend[lv] : next > loopend[lv];
    if (ended) {
        macro_getnext = loopreturn[lv];
        close_level(lv);
    } else {
        macro_getnext = loopstart[lv];
        report_loops();
    }
}

static void join_loop_line()
{
    tojoin("Loop ");
    for (int i = 0; i <= atloop; ++i) {
        if (loopname[i]) {
            if (i) tojoin(" - ");
            tojoinem(loopname[i], ": ");
        } else if (i) {
            tojoin("-");
        }
        tojoin(intvert(loopvalue[i]));
    }
}

void report_loops()
{
    if (!macroreport || atloop < 0) return;
    join_loop_line();
    spewout();
}

void stop_loops()
{
    ignore_quotes = 0;
    pares = 0;
    // the reading goes back to the text of the input record: out of a
    // substitution text, and out of the loop copies to just after the
    // outermost loop
    if (macro_getnext >= str_space && macro_getnext < str_space + STR_SPACE && expansion_return)
        macro_getnext = expansion_return;
    if (atloop < 0) return;
    // Each input record that opened loops reads on after its outermost one:
    // the current record at once, the records below when the ones above them
    // close (their saved positions may lie in the copies released here).
    int cur = giveme_curproc_level();
    for (int k = 0; k <= cur; ++k) {
        int first = procnest[k].loop_base + 1;
        int next_base = k < cur ? procnest[k + 1].loop_base : atloop;
        if (first > next_base || first < 0 || first > atloop) continue;
        if (k == cur) macro_getnext = loopreturn[first];
        else procnest[k].resume_at = loopreturn[first];
    }
    macloset(level_mark(0));
    tojoin("While in ");
    join_loop_line();
    spewout();
    atloop = -1;
}

void set_loop_base(int base, int shift)
{
    addatloop = base;
    if (!retain_current_variables) addatvar = shift;
}

// A file closes: loops it left open end with it (their copies go with the
// file's memory), so the caller's text is never taken for a loop body.
static void end_file_loops(int base)
{
    if (atloop > base) atloop = base < -1 ? -1 : base;
}

void loops_only()
{
    // a loop opened by a calling file is out of reach: jumping into its copy
    // would leave this file's text for the caller's
    if (atloop < 0 || atloop <= addatloop) errmsg(cmdname, "valid only within loops");
}

[[noreturn]] static void looperror(const char* words)
{
    spewem("Usage: loop (from)[+increase] (to) ... action(s)... stop");
    errmsg(words);
}

static void nesting_error() { errmsg("Maximum nesting for loops is", intvert(Maxloop), "loops"); }

// The loop name after "=": no symbol that could end it or read as an operator.
static char* read_loop_name()
{
    if (!rdfilename()) errmsg("A loop name is required after \"=\"");
    for (const char* p = cmdname; *p; ++p)
        if (strchr("!&()*+-./;<=>@[]{|}", *p)) myerr("A loop name cannot contain symbol '%c'", *p);
    size_t n = strlen(cmdname) + 1;
    chkram(maclomark() + n);
    char* name = macloram(n);
    memcpy(name, cmdname, n);
    return name;
}

// Copies the body up to the matching "stop" at `to`, with substitutions off:
// whitespace runs become one character (a line end when the run held one),
// the words that open and close blocks are counted wherever they stand.
// Returns the position of the 'p' of the final "stop".
static char* copy_body(char* to, int level, int input_level)
{
    char* start = to;
    char* last = nullptr;
    int depth = 1;
    for (;;) {
        int c = gtch();
        if (giveme_curproc_level() < input_level || (input_level == 0 && end_of_input()))
            errmsg("Found end-of-file:", "expecting \"stop\"");
        bool blank = isspace(c) != 0;
        if (blank && last && isspace(static_cast<unsigned char>(*last))) {
            if (c == '\n') *last = '\n';
            continue;
        }
        chkram(to + 1);
        *to = static_cast<char>(c);
        last = to++;
        *to = 0;
        if (blank) continue;
        if (text_ends_with(start, to, "loop") && !(to - start > 4 && isalpha(static_cast<unsigned char>(to[-5])))) {
            ++depth;
            if (level + depth - 1 >= Maxloop) nesting_error();
        } else if (text_ends_with(start, to, "sprit") || text_ends_with(start, to, "tbrit")
                   || text_ends_with(start, to, "forfiles") || text_ends_with(start, to, "bandb")) {
            ++depth;
        } else if (text_ends_with(start, to, "stop") && --depth == 0) {
            return last;
        }
    }
}

void loopcom()
{
    script_checks();
    int level = atloop + 1;
    int input_level = giveme_curproc_level();
    if (level >= Maxloop) nesting_error();
    char* mark = maclomark();
    char* name = nullptr;
    if (peep() == '=') {
        gtnb();
        name = read_loop_name();
    }
    try {
        int from = imacnu();
        if (from < 0) looperror("\"from\" is a negative number");
        int step = 1;
        bool explicit_step = false;
        int c = gtnb();
        // a sign that a substitution delivered begins a negative value
        // ('nt' holding -1), never a step the user typed
        if ((c == '+' || c == '-') && !reading_substitution()) {
            step = imacnu();
            if (step < 0) looperror("Error reading value for increase");
            // a step of 0 would repeat the body for ever
            if (step == 0) looperror("Increase for loop cannot be 0");
            if (c == '-') step = -step;
            explicit_step = true;
        } else {
            ungtch();
        }
        int to = imacnu();
        if (to < 0) looperror("\"to\" is a negative number");
        bool runs = true;
        if ((to < from && step > 0) || (to > from && step < 0)) {
            step = -step;
            if (explicit_step) runs = false;
        }
        char* start = maclomark();
        char* stop_p;
        {
            block_copy_switches off(true, true);
            stop_p = copy_body(start, level, input_level);
        }
        if (!runs) {
            macloset(mark);
            return;
        }
        char* end = stop_p - 2;
        stop_p[-3] = ';';
        *end = 0;
        macloram(static_cast<size_t>(end + 1 - start));
        loopname[level] = name;
        loopstart[level] = start;
        endis[level] = end;
        loopreturn[level] = macro_getnext;
        loopvalue[level] = from;
        loopstep[level] = step;
        loopend[level] = to;
        macro_getnext = start;
        atloop = level;
        report_loops();
    } catch (...) {
        // the error path may already have released this memory with the
        // iteration levels below the loop: only ever lower the top here
        if (mark >= macro_rambase && mark < macro_loseg) macloset(mark);
        throw;
    }
}

// Moves the reading to the end of the innermost copy: the turn follows. The
// words left after the command are looked at first, as they are never read.
static void to_end_of_pass() { macro_getnext = endis[atloop]; }

void endloopcom()
{
    script_checks();
    loops_only();
    refuse_words_left_of_form();
    loopvalue[atloop] = loopend[atloop];
    to_end_of_pass();
}

void setloopcom()
{
    script_checks();
    loops_only();
    int n = static_cast<int>(macnu());
    refuse_words_left_of_form();
    loopvalue[atloop] = n - loopstep[atloop];
    to_end_of_pass();
}

void continuecom()
{
    script_checks();
    loops_only();
    refuse_words_left_of_form();
    to_end_of_pass();
}

void loops_startup()
{
    reader_loop_turn = loop_turn;
    set_addatloop = set_loop_base;
    giveme_atloop = loop_level;
    reading_text_start = text_start;
    reading_substitution_text = reading_substitution;
    give_macroswap_loop = [] { return macroswaploop; };
    close_file_loops = end_file_loops;
    loop_copy_ends_at = [](const char* p) {
        bool own = atloop >= 0 && atloop > addatloop && atloop != macroswaploop;
        return own && endis && p == endis[atloop] ? atloop + 1 : 0;
    };
}
