// The command "runc": help listings, the tracking setting, and runs of script
// files and console scripts. A run compiles the script with the prelude in a
// new engine, runs its top-level statements and then main under a jump point,
// and on every way out (end of main, exit(), an error, a fault) gives back
// the script's memory, the names it gave to variables and the scripting
// state of the input record.
#include "cscript/checked_writes.h"
#include "cscript/cscript.h"
#include "cscript/engine.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "cscript/run.h"
#include "cscript/safemem.h"
#include "cscript/stdlibs.h"
#include "cscript/toplevel.h"
#include "script/control_state.h"
#include "script/reader.h"
#include "script/script_state.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

// picoccom reads what follows the command word and goes to help, the memory setting or run_script.
// A run saves the scripting state, reads the source, refreshes the platform values and hands over
// to compile_and_run, which binds the library, compiles, and connects the position pointers before
// any script code runs. Those pointers, together with running_pico, are how an error raised deep
// in the program is reported with a script line and function name. Faults and errors leave as
// exceptions, so each level undoes its own part: first the links into the engine, then the memory
// and the input record.
char xstring[XSTRING_SIZE];

// Entry 0 stays unused and run_script refuses to fill entry 32, so a script gets its name and at
// most 30 arguments.
constexpr int ARGV_ENTRIES = 33;
// One byte goes to the closing zero, which is why names and arguments of 160 characters or more
// are refused before they are copied.
constexpr int ARGV_WIDTH = 160;
constexpr size_t CONSOLE_MAX = XSTRING_SIZE - 20;

// The argument vector of the run: entry 1 the script name, 2-31 its arguments;
// and the words main receives, which point into it (the script may write
// into both, as C allows).
static char arg_vector[ARGV_ENTRIES][ARGV_WIDTH];
// The extra entry leaves room for the null pointer that C promises at argv[argc].
static char* arg_words[ARGV_ENTRIES + 1];

// The run in progress: its engine and the functions its text defines.
namespace {
// Both pointers lead to locals of compile_and_run, so they are valid while it runs and are reset
// before it returns.
struct run_context {
    cs_engine* engine = nullptr;
    split_script* split = nullptr;
};
run_context current;
// script_file points into this string, so it must not be changed while a run is going on.
std::string current_file;
// The text as it was read, before include lines are blanked, so that messages quote the line the
// user wrote.
std::string current_source;

// What ends a run early without an error: the script called exit().
struct script_exit_request {};
}  // namespace

// --- positions and errors --------------------------------------------------------------------

static std::string source_line(int line)
{
    if (line <= 0) return {};
    size_t at = 0;
    for (int l = 1; l < line; ++l) {
        at = current_source.find('\n', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    size_t end = current_source.find('\n', at);
    std::string s = current_source.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Files with CR LF line ends would otherwise leave a carriage return in the message.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

void join_long(const char* text)
{
    // A piece ends after a newline or at 1000 characters, whichever comes first: 2500 characters
    // without a newline go out as 1000, 1000 and 500.
    constexpr size_t PIECE = 1000;
    while (*text) {
        size_t n = 0;
        while (text[n] && n < PIECE)
            if (text[n++] == '\n') break;
        joinem(std::string(text, n));
        text += n;
    }
}

// Where the running script records the line of its last library call.
static int* line_at = nullptr;
// Where the script records the line of its last checked write.
static int* cline_at = nullptr;
// Where the script records the name of the library function it called last.
static const char** fn_at = nullptr;

// The library function whose body is running for the script, or null.
static const char* library_function()
{
    // The recorded name stays in place after the function has returned, so it counts only while a
    // library call is really in progress.
    if (!in_library_call() || !fn_at) return nullptr;
    const char* name = *fn_at;
    return name && *name ? name : nullptr;
}

// message, after the name of the library function it came from, unless it
// names it already ("memset: ...", "too few arguments to anc()").
static std::string from_function(const std::string& message, const char* fn)
{
    // For fn "anc", "\n bad node" becomes "anc: bad node", while "anc: bad node" and "too few
    // arguments to anc()" are returned as they are.
    if (!fn) return message;
    std::string head = std::string(fn) + ":";
    if (message.compare(0, head.size(), head) == 0 || message.find(std::string(fn) + "(") != std::string::npos)
        return message;
    // a message that starts on a line of its own goes on after the name
    size_t text = message.find_first_not_of(" \n");
    return head + " " + (text == std::string::npos ? std::string() : message.substr(text));
}

// A checked write notes its line in a slot of its own; copying it over makes an error raised by
// the write report that line and not the one of the last library call. The name is kept as a
// pointer, so it must outlive the call.
void note_checked_call(const char* fn)
{
    if (line_at && cline_at) *line_at = *cline_at;
    if (fn_at) *fn_at = fn;
}

// The position part of a script error and the message, on every sink.
static void report_position(const std::string& message, bool line_known)
{
    // The message has to appear even when the script has turned output off.
    silent = 0;
    // Before the script is connected there is no slot to read, and script_line keeps what
    // compile_and_run took from the compiler's message.
    if (line_at) script_line = *line_at;
    // Text the script has printed but not yet flushed should come out before the error message.
    fflush(stdout);
    std::string text;
    std::string src = line_known ? source_line(script_line) : std::string();
    if (!src.empty()) text += src + "\n";
    text += "\x18\n";
    text += "C-script '" + current_file + "'";
    if (line_known && script_line > 0) text += " (" + std::to_string(script_line) + ")";
    text += ": " + message + "\n";
    join_long(text.c_str());
    spewout();
}

// A script error: raised inside a library function's body, the message
// follows the function's name.
[[noreturn]] static void fail_at(const std::string& message, bool line_known, const char* fn)
{
    // Outside a run there is no script position to give, so the message goes out as an ordinary
    // error.
    if (!running_pico) errmsg(message);
    report_position(from_function(message, fn), line_known);
    // Must be cleared before errmsg: error_cleanup runs on every error and would report the
    // position a second time while this is set.
    running_pico = 0;
    errmsg();
}

// Takes the text literally, so a percent sign in it, as in a quoted piece of script, is not read
// as a format.
void script_fail_text(const char* text) { fail_at(text, true, library_function()); }

void script_fail(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The arguments are read twice, once to measure and once to write, and the first pass uses up
    // its list; hence the copy.
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    // If measuring fails, the buffer holds one byte and the message comes out empty instead of
    // overrunning.
    std::vector<char> buf(n > 0 ? static_cast<size_t>(n) + 1 : 1);
    vsnprintf(buf.data(), buf.size(), format, again);
    va_end(again);
    fail_at(buf.data(), true, library_function());
}

// Writes into xstring from offset at, keeping reserve bytes free behind the text, and returns the
// length without the closing zero. The sum of at and reserve must stay below XSTRING_SIZE, because
// the subtraction is unsigned and would wrap.
size_t format_xstring(size_t at, size_t reserve, const char* format, va_list ap)
{
    size_t room = XSTRING_SIZE - at - reserve;
    int n = vsnprintf(xstring + at, room, format, ap);
    // vsnprintf returns the length the text would have had, so a result equal to room is already
    // cut: with room for 10 bytes, 9 characters fit and 10 are refused.
    if (n < 0 || static_cast<size_t>(n) >= room)
        script_fail("Sorry, formatted text too long (max. %zu characters)", room - 1);
    return static_cast<size_t>(n);
}

// Errors of the program's own code while a script runs: the script position
// follows the program's message, and says it again after the name of the
// library function it came from. A stop, which no message starts, is said
// as such (where in the script it landed depends on the moment).
void pipes_to_zero();
// Hooked to every error of the program, also those outside a run, so the resets are unconditional
// and the report depends on running_pico.
static void error_cleanup()
{
    pipes_to_zero();
    doing_c_swap = 0;
    if (running_pico) {
        // While progress is being shown to the script, the run is ended without a position report.
        if (!doing_pico_progress) {
            const char* text = *last_error_text() ? last_error_text() : "see the message above";
            report_position(last_error_was_stop() ? "stopped" : from_function(text, library_function()), true);
        }
        // Cleared after the report, since the flag marks the run as already dealt with for later
        // errors.
        running_pico = 0;
    }
    doing_pico_progress = 0;
}

void cscript_startup()
{
    // These hooks are what brings errors, breaks and new data layouts of the rest of the program
    // to the script code; they have to be in place before the first run.
    add_hook(on_error, error_cleanup);
    add_hook(on_break, note_script_stop);
    add_hook(on_data_memory, [] { ++data_sets_laid_out; });
    callbacks_startup();
    collectable_startup();
}

// --- the scripting state around a run ---------------------------------------------------------

namespace {
// The words after the names' counters belong to one input record and mean something only together
// with record. var_mark is a borrowed pointer, not a copy of what it points to.
struct saved_script_state {
    int addatvar_was, highest_varname_was, num_defdvarnames_was;
    int loop_base, var_shift, saved_var_shift, highest_var;
    char* var_mark;
    input_record_rec* record;
};

saved_script_state save_script_state()
{
    // Starting from zeros leaves record null when there is no input record, and
    // restore_record_state then does nothing.
    saved_script_state s{};
    s.addatvar_was = addatvar;
    s.highest_varname_was = highest_varname;
    s.num_defdvarnames_was = num_defdvarnames;
    s.record = curproc;
    if (curproc) {
        s.loop_base = curproc->loop_base;
        s.var_shift = curproc->var_shift;
        s.saved_var_shift = curproc->saved_var_shift;
        s.highest_var = curproc->highest_var;
        s.var_mark = curproc->var_mark;
    }
    return s;
}

// handle_variable_status(1): the input record's scripting words back.
void restore_record_state(const saved_script_state& s)
{
    // An error may have closed the record the run started from. Writing its words into another
    // record would corrupt that one's loops and variables, so they are put back only where they
    // came from.
    if (!s.record || s.record != curproc) return;
    curproc->loop_base = s.loop_base;
    curproc->var_shift = s.var_shift;
    curproc->saved_var_shift = s.saved_var_shift;
    curproc->highest_var = s.highest_var;
    curproc->var_mark = s.var_mark;
}

// Removes the names of the variables named from entry count of the list of
// named variables on.
void undefine_varnames_for_pico(int count)
{
    // The list holds variable numbers in the order they were named. With count 5 and 8 names now
    // defined, the variables in entries 5, 6 and 7 lose their names.
    if (!defdvarnames || !usvarname) return;
    for (int i = count; i < num_defdvarnames; ++i) usvarname[defdvarnames[i]] = nullptr;
}
}  // namespace

// --- callbacks ------------------------------------------------------------------------------

script_callable find_script_function(const char* name)
{
    // The name must be both a symbol of the engine and a function found in the script's own text;
    // the second is where the return kind comes from, and without it the address could not be
    // called correctly.
    script_callable f;
    if (!current.engine) script_fail("'%s' is undefined", name);
    auto it = current.split->functions.find(name);
    f.address = current.engine->symbol(name);
    if (!f.address || it == current.split->functions.end()) script_fail("'%s' is undefined", name);
    f.returns = it->second.returns;
    return f;
}

namespace {
// Arguments and result travel in one record because run_protected passes a single untyped pointer.
struct int_call {
    const script_callable* f;
    int nargs;
    const int* args;
    int answer;
    bool answered;
};
// Calls with one argument or with three: any nargs other than 1 reads args[0] to args[2], so the
// array must hold three values then.
void run_int_call(void* p)
{
    int_call& c = *static_cast<int_call*>(p);
    void* a = c.f->address;
    // The pointer is cast to the return type the script declared, since a double and an int come
    // back from a call in different places.
    switch (c.f->returns) {
    case return_kind::none:
        if (c.nargs == 1) reinterpret_cast<void (*)(int)>(a)(c.args[0]);
        else reinterpret_cast<void (*)(int, int, int)>(a)(c.args[0], c.args[1], c.args[2]);
        // answered stays false, which makes the caller keep the previous value.
        return;
    case return_kind::real: {
        double v = c.nargs == 1 ? reinterpret_cast<double (*)(int)>(a)(c.args[0])
                                : reinterpret_cast<double (*)(int, int, int)>(a)(c.args[0], c.args[1], c.args[2]);
        // The conversion drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
        c.answer = static_cast<int>(v);
        c.answered = true;
        return;
    }
    default:
        c.answer = c.nargs == 1 ? reinterpret_cast<int (*)(int)>(a)(c.args[0])
                                : reinterpret_cast<int (*)(int, int, int)>(a)(c.args[0], c.args[1], c.args[2]);
        c.answered = true;
    }
}
struct real_call {
    const script_callable* f;
    double value;
    int answer;
    bool answered;
};
// The counterpart of run_int_call for one double argument, with the same three treatments of the
// result.
void run_real_call(void* p)
{
    real_call& c = *static_cast<real_call*>(p);
    void* a = c.f->address;
    if (c.f->returns == return_kind::none) {
        reinterpret_cast<void (*)(double)>(a)(c.value);
    } else if (c.f->returns == return_kind::real) {
        c.answer = static_cast<int>(reinterpret_cast<double (*)(double)>(a)(c.value));
        c.answered = true;
    } else {
        c.answer = reinterpret_cast<int (*)(double)>(a)(c.value);
        c.answered = true;
    }
}
}  // namespace

static void on_script_fault(const script_fault& f)
{
    fflush(stdout);
    // A stop asked for by the user is not a script error and takes its own way out.
    if (f.signal == SIGINT || f.signal == SIGTERM) end_script_for_stop();
    const char* what = f.signal == SIGFPE ? "arithmetic error (division by zero?)"
                       : f.signal == SIGSEGV || f.signal == SIGBUS ? "invalid memory access"
                                                                   : "illegal instruction";
    char text[160];
    // a fault in the body of a library function is not the script's code
    // failing: it may be a bad pointer the script gave, or the program's own
    if (f.in_library) snprintf(text, sizeof text, "%s inside a library function", what);
    else snprintf(text, sizeof text, "script error: %s", what);
    // The recorded line is that of the last library call. For a fault in the script's own code it
    // could be far from the failing statement, so the line is given only for faults inside the
    // library.
    fail_at(text, f.in_library, f.in_library && fn_at ? *fn_at : nullptr);
}

// The library call that calls the script back is the one an error after the
// callback names (with its line), not the last call the callback made.
namespace {
// The fields take their values when the object is made, so it has to be created before the
// callback starts.
struct callback_position {
    int line = line_at ? *line_at : 0;
    const char* fn = fn_at ? *fn_at : nullptr;
    void put_back() const
    {
        if (line_at) *line_at = line;
        if (fn_at) *fn_at = fn;
    }
};
}  // namespace

// Runs the script's function under its own jump point, so a fault in it is caught here and not in
// the frames of the library function that called it. previous is the answer when the function
// returns void.
int call_script_ints(const script_callable& f, int nargs, const int* args, int previous)
{
    int_call c{&f, nargs, args, previous, false};
    callback_position at;
    try {
        run_protected(run_int_call, &c);
    } catch (const script_fault& s) {
        on_script_fault(s);
    }
    // Reached only when the callback returned; after a fault the error keeps the position of the
    // last call made within it.
    at.put_back();
    return c.answered ? c.answer : previous;
}

int call_script_real(const script_callable& f, double value, int previous)
{
    real_call c{&f, value, previous, false};
    callback_position at;
    try {
        run_protected(run_real_call, &c);
    } catch (const script_fault& s) {
        on_script_fault(s);
    }
    at.put_back();
    return c.answered ? c.answer : previous;
}

// --- the script functions of the run itself -----------------------------------------------------

static void script_exit(int value)
{
    // The status is stored first, because the exception ends the script at once. run_script
    // catches it and treats the run as a normal end.
    guarded([&] {
        last_exstatus = value;
        throw script_exit_request{};
    });
}
// These wrappers give the script memory from the tracked allocator, which is how end_of_run can
// release blocks the script never freed.
static void* s_malloc(size_t n) { return guarded([&] { return script_malloc(n); }); }
static void* s_calloc(size_t n, size_t m) { return guarded([&] { return script_calloc(n, m); }); }
static void* s_realloc(void* p, size_t n) { return guarded([&] { return script_realloc(p, n); }); }
static void s_free(void* p) { guarded([&] { script_free(p); }); }

// --- reading the script ---------------------------------------------------------------------

static std::string read_script_file(const char* name)
{
    FILE* in = open_for_reading(name);
    if (!in) errmsg("can't read file", name, folder_note(name));
    std::string text;
    char block[65536];
    // fread gives 0 both at the end and on a read error, so ferror has to be asked afterwards, and
    // before the file is closed.
    for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;) text.append(block, n);
    bool failed = ferror(in);
    fclose(in);
    if (failed || text.empty()) errmsg("can't read file", name);
    // a first line "#!..." reads as blank
    if (text.size() > 1 && text[0] == '#' && text[1] == '!')
        for (size_t i = 0; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) text[i] = ' ';
    // Only the characters of a "#!" line were overwritten and its line end kept, so later lines
    // still have their numbers.
    return text;
}

// The console script: characters up to a '!' at the start of a line.
static std::string read_console_script()
{
    // Prompt, quoting and loop-name scanning are changed for the reading and put back on both ways
    // out, or the command reader would go on treating later input as script text.
    std::string prompt_was = prompt;
    ask("C-script");
    int quotes_was = doing_quotes;
    int loopname_was = scanning_loopname;
    doing_quotes = 1;
    scanning_loopname = 1;
    std::string text;
    int last = 0;
    try {
        for (;;) {
            int c = domacros ? clean_gtch() : gtch();
            // the end of the base input gives its closing text again and again
            if (c == EOF || c < 0 || end_of_input())
                errmsg("Console instructions end before a line starting with \"!\"");
            // last starts as 0, so a '!' as the very first character is taken as text; it ends the
            // script only after a line end.
            if (c == '!' && (last == '\n' || last == '\r')) break;
            if (text.size() >= CONSOLE_MAX) errmsg("Console instructions too long");
            text += static_cast<char>(c);
            last = c;
        }
    } catch (...) {
        doing_quotes = quotes_was;
        scanning_loopname = loopname_was;
        snprintf(prompt, sizeof prompt, "%s", prompt_was.c_str());
        throw;
    }
    doing_quotes = quotes_was;
    scanning_loopname = loopname_was;
    snprintf(prompt, sizeof prompt, "%s", prompt_was.c_str());
    piconsole_file = 0;
    return text;
}

// The standard headers need no "#include": lines that include one read as blank.
static void blank_standard_includes(std::string& text)
{
    // The list ends with a null pointer, which stops the search loop.
    static const char* const headers[] = {"ctype", "math", "stdio", "stdlib", "string",
                                          "time", "unistd", "library_x", nullptr};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t p = text.find_first_not_of(" \t", at);
        // A search that finds nothing gives npos, which is greater than end, so blank lines and
        // the last line need no separate test.
        if (p < end && text[p] == '#') {
            size_t q = text.find_first_not_of(" \t", p + 1);
            if (q < end && text.compare(q, 7, "include") == 0) {
                size_t h = text.find_first_not_of(" \t", q + 7);
                for (const char* const* name = headers; *name; ++name) {
                    size_t n = strlen(*name);
                    // For math the part from the opening mark to ".h" takes 1 + 4 + 2 = 7
                    // characters, which is n + 3; it must fit before the line end. The name is
                    // compared exactly, so other headers are left for the compiler.
                    if (h + n + 3 <= end && (text[h] == '<' || text[h] == '"') && text.compare(h + 1, n, *name) == 0 &&
                        text.compare(h + 1 + n, 2, ".h") == 0) {
                        // Overwriting with blanks instead of erasing keeps the newline and so
                        // every later line number.
                        for (size_t k = at; k < end; ++k) text[k] = ' ';
                        break;
                    }
                }
            }
        }
        at = end + 1;
    }
}

// --- one run --------------------------------------------------------------------------------

namespace {
// What run_main needs, in one record for run_protected; toplevel is null when the script has no
// statements outside functions.
struct main_call {
    void* toplevel;
    void* main;
    bool main_params;
    int argc;
    char** argv;
};
void run_main(void* p)
{
    main_call& c = *static_cast<main_call*>(p);
    // Top-level statements run first, under the same protection, so main finds what they have set
    // up.
    if (c.toplevel) reinterpret_cast<void (*)()>(c.toplevel)();
    // Whatever main returns is dropped; a script sets its exit status through exit().
    if (c.main_params) reinterpret_cast<int (*)(int, char**)>(c.main)(c.argc, c.argv);
    else reinterpret_cast<int (*)()>(c.main)();
}

// Has to run before compiling, so that the script's calls find their addresses. Each function goes
// in through entry_stub and not by its plain address.
void bind_library(cs_engine& e)
{
    const xfunction_rec* rows = xfunctions();
    for (int i = 0; i < num_xfunctions(); ++i) {
        const char* proto = rows[i].prototype;
        const char* paren = strchr(proto, '(');
        // Walks back from the '(' over letters, digits and underscores: "int anc(int,int);" gives
        // "anc", and a '*' before the name stops the walk as a blank does.
        const char* start = paren;
        while (start > proto && (isalnum(static_cast<unsigned char>(start[-1])) || start[-1] == '_')) --start;
        std::string name(start, paren);
        // Such a function expects a count that the script does not write, so it is bound under
        // another name than the one scripts use.
        if (rows[i].varpart == xargs::numbers) name = "vukx_" + name;
        e.add_symbol(name.c_str(), entry_stub(rows[i].function));
    }
    // exit and the memory functions are not taken from the table, so they are bound by name here.
    e.add_symbol("exit", entry_stub(reinterpret_cast<const void*>(script_exit)));
    e.add_symbol("malloc", entry_stub(reinterpret_cast<const void*>(s_malloc)));
    e.add_symbol("calloc", entry_stub(reinterpret_cast<const void*>(s_calloc)));
    e.add_symbol("realloc", entry_stub(reinterpret_cast<const void*>(s_realloc)));
    e.add_symbol("free", entry_stub(reinterpret_cast<const void*>(s_free)));
    bind_checked_writes(e);
}

// Compiles and runs the script text under name; the clean-up of the run is
// the caller's.
void compile_and_run(const std::string& source, const std::string& name, bool console, int argc)
{
    // The name is stored before script_file is pointed at it, and the line is set to 0 so that an
    // early error does not show a line of the previous run.
    current_file = name;
    current_source = source;
    script_file = current_file.c_str();
    script_line = 0;
    std::string text = source;
    blank_standard_includes(text);
    split_script split = split_toplevel(text, name);
    // Console scripts may consist of statements alone. The empty main goes after the script's
    // text, so no line moves, and is also entered among the functions, because the check before
    // the run looks there.
    if (console && !split.functions.count("main")) {
        split.text += "void main(){}\n";
        split.functions["main"] = script_function{return_kind::none, false};
    }
    cs_engine engine;
    bind_library(engine);
    std::string program = script_prelude() + split.text;
    current.engine = &engine;
    current.split = &split;
    // Everything cleared here refers to the engine or the split text, both locals that are
    // destroyed on return. It must happen on every way out, or a later error would read freed
    // memory for its line.
    auto detach = [] {
        current = run_context{};
        line_at = nullptr;
        cline_at = nullptr;
        fn_at = nullptr;
        detach_platform_vars();
        set_script_code(nullptr, nullptr);
        set_script_objects({});
        set_script_hints(nullptr, nullptr, nullptr, 0);
    };
    try {
        if (!engine.compile(program.c_str())) {
            const cs_diag& d = engine.diag();
            // The compiled text begins with the prelude; a message about another file than the
            // script has no script line to show.
            script_line = d.file == name ? d.line : 0;
            // A call with too few arguments shows up in the compiler's message as the marker
            // directly followed by the function's name. The letters, digits and underscores after
            // it are cut out, so a marker followed by "anc" gives "too few arguments to anc()".
            size_t few = d.text.find(too_few_marker());
            if (few != std::string::npos) {
                size_t at = few + strlen(too_few_marker());
                size_t end = d.text.find_first_not_of(
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at);
                script_fail("too few arguments to %s()", d.text.substr(at, end - at).c_str());
            }
            script_fail_text(d.text.c_str());
        }
        set_script_code(engine.code_begin(), engine.code_end());
        set_script_objects(engine.data_objects());
        // From here on the script's own variables tell where it is, and errors read line and
        // function through these pointers.
        line_at = static_cast<int*>(engine.symbol("vuk__line"));
        cline_at = static_cast<int*>(engine.symbol("vuk__cline"));
        fn_at = static_cast<const char**>(engine.symbol("vuk__fn"));
        set_script_hints(static_cast<void* const*>(engine.symbol("vuk__hp")),
                         static_cast<const unsigned long*>(engine.symbol("vuk__hn")),
                         static_cast<int*>(engine.symbol("vuk__hk")), HINT_SLOTS);
        for (int i = 0; i < num_platform_vars(); ++i)
            if (platform_vars()[i].declared) attach_platform_var(i, engine.symbol(platform_vars()[i].name));
        // initVukPicoEnv ran before there were addresses, so its values reach the script only now,
        // ahead of the first statement.
        push_platform_values();
        main_call c{};
        c.toplevel = split.has_toplevel ? engine.symbol(TOPLEVEL_FUNCTION) : nullptr;
        c.main = engine.symbol("main");
        // Both tests are needed: the engine must have the symbol and the script's text must define
        // it, since the next step reads its parameters from the map.
        if (!c.main || !split.functions.count("main")) {
            script_line = 0;
            script_fail("main() is not defined");
        }
        c.main_params = split.functions["main"].has_params;
        // Words left by an earlier run with more arguments would otherwise follow this run's last
        // one in place of the null.
        for (char*& w : arg_words) w = nullptr;
        // The vector starts at 1 and main's argv at 0. With a script name and one argument argc is
        // 3 here: words 0 and 1 are set, word 2 is null, and main receives 2.
        for (int i = 1; i < argc && i < ARGV_ENTRIES; ++i) {
            arg_words[i - 1] = arg_vector[i];
            // Scripts may write into their arguments, so the checked writes are told how much room
            // each one has.
            give_script_room(arg_vector[i], ARGV_WIDTH);
        }
        give_script_room(arg_words, sizeof arg_words);
        c.argc = argc - 1;
        c.argv = arg_words;
        try {
            // The fault is turned into an error inside the outer try, while line and function name
            // are still connected; after detach the report would have no position.
            run_protected(run_main, &c);
        } catch (const script_fault& f) {
            on_script_fault(f);
        }
    } catch (...) {
        // exit() also passes here, so text still buffered by the script is written before the
        // engine goes.
        fflush(stdout);
        detach();
        throw;
    }
    fflush(stdout);
    detach();
}
}  // namespace

// End of a run, however it ended (step 7; the error path leaves the names).
static void end_of_run(const saved_script_state& s, bool normal)
{
    use_treelist_from_pico = use_charlist_from_pico = use_taxlist_from_pico = 0;
    save_tablevals_to_picoc = 0;
    // The script's engine is already gone at this point, so nothing can still use the blocks being
    // released.
    free_all_safe_mem(1);
    initialize_my_dirent();
    running_pico = 0;
    doing_c_swap = 0;
    if (normal) {
        addatvar = s.addatvar_was;
        // Must come before num_defdvarnames is set back, because the loop runs up to its current
        // value; the other way round it would clear nothing.
        undefine_varnames_for_pico(s.num_defdvarnames_was);
        highest_varname = s.highest_varname_was;
        num_defdvarnames = s.num_defdvarnames_was;
    }
    // Done for errors too: the input record may still be in use, and its loops and variables must
    // be as they were before the script.
    restore_record_state(s);
    pipes_to_zero();
    script_file = nullptr;
}

static void run_script(bool console)
{
    // Saved before the words of the command are read, so that whatever follows is undone against
    // the state the command started with.
    saved_script_state saved = save_script_state();
    int argc;
    std::string name;
    if (console) {
        name = izatty(curproc->stream) || curproc->from_terminal ? "Console" : curproc->name;
        argc = 2;
        snprintf(arg_vector[1], ARGV_WIDTH, "%s", name.c_str());
    } else {
        if (!rdfilename()) errmsg("Need name of script to run");
        if (strlen(cmdname) >= ARGV_WIDTH) errmsg("Script name too long (max. 159 characters)");
        strcpy(arg_vector[1], cmdname);
        // cmdname is overwritten by each argument read below, so the name is copied first.
        name = cmdname;
        int n = 2;
        while (rdfilename()) {
            // Entries 2 to 31 are filled at this point; one more would be entry 32, beyond what a
            // run accepts.
            if (n == 32) errmsg("Too many arguments for picoc ! (max=32)");
            if (strlen(cmdname) >= ARGV_WIDTH) errmsg("Argument too long for a C-script (max. 159 characters)");
            strcpy(arg_vector[n++], cmdname);
        }
        argc = n;
    }
    // Read while running_pico is still 0, so an unreadable file or an unfinished console text is
    // reported as an ordinary command error, without a script position.
    std::string source = console ? read_console_script() : read_script_file(name.c_str());
    initVukPicoEnv();
    initialize_safe_mem();
    // From here errors are script errors. All that follows is inside the try, so the flag cannot
    // outlive the run.
    running_pico = 1;
    try {
        compile_and_run(source, name, console, argc);
    } catch (script_exit_request&) {
    } catch (...) {
        // The error goes on to the command loop after the clean-up; exit(), caught above, goes to
        // the normal end instead.
        end_of_run(saved, false);
        throw;
    }
    end_of_run(saved, true);
}

// --- help ---------------------------------------------------------------------------------

static std::string row_name(const xfunction_rec& r)
{
    // the name in the prototype: after its first blank, up to the '('
    const char* blank = strchr(r.prototype, ' ');
    // For "int anc(int,int);" the blank is at 3 and the '(' at 7, giving "anc"; stars after the
    // blank are skipped. A prototype without a blank before its '(' gives an empty name.
    const char* paren = strchr(r.prototype, '(');
    if (!blank || !paren || blank > paren) return {};
    const char* start = blank + 1;
    while (*start == '*') ++start;
    return std::string(start, paren);
}

static void show_usage(const xfunction_rec& r)
{
    // A help text "anc(a,b) text" is cut after the ')': the first part is the usage line, the rest
    // an indented paragraph whose line breaks are indented again. Without a ')' all of it is
    // usage.
    const char* close = strchr(r.help, ')');
    std::string usage = close ? std::string(r.help, close + 1) : std::string(r.help);
    std::string rest = close ? std::string(close + 1) : std::string();
    std::string text = "  " + usage + "\n";
    if (!rest.empty()) {
        text += "     ";
        for (char c : rest) text += c == '\n' ? std::string("\n     ") : std::string(1, c);
        text += "\n";
    }
    text += "\n";
    join_long(text.c_str());
}

static void show_single_word_variables()
{
    std::string text = "\nThe following expressions have the same meaning as in VUK scripts:\n\n    ";
    int n = 0;
    for (int i = 0; i < num_platform_vars(); ++i) {
        if (!platform_vars()[i].listed) continue;
        char cell[32];
        snprintf(cell, sizeof cell, "%-13s ", platform_vars()[i].name);
        text += cell;
        // Five names to a row, each padded to 13 characters and a blank.
        if (++n % 5 == 0) text += "\n    ";
    }
    text += "\n";
    text += "\nNote: to facilitate use in a C-context, upper case expressions\nfor ntax, ntrees, nchar, and nnodes refer "
            "to the number of elements\n(instead of elements - 1, as in a VUK-scripting context)\n\n";
    join_long(text.c_str());
}

static void list_all_funcs(const char* library)
{
    // "vuk" is described by the function table and the platform variables; the other libraries
    // have plain lists of prototypes that end with a null pointer.
    if (!strcmp(library, "vuk")) {
        joinem("\nFunctions native of VUK (\"VUK library\"):\n\n");
        for (int i = 0; i < num_xfunctions(); ++i)
            if (xfunctions()[i].help) show_usage(xfunctions()[i]);
        show_single_word_variables();
    } else {
        joinem("\nFunctions/macros in \"", library, ".h\" library:\n\n");
        for (int l = 0; l < NUM_STD_LIBRARIES; ++l)
            if (!strcmp(std_libraries()[l].name, library))
                for (const char* const* p = std_libraries()[l].prototypes; *p; ++p) joinem("  ", *p, "\n");
    }
    joinem("\n");
    spewout();
}

static void list_libraries()
{
    joinem("\nAvailable Libraries (*.h):\n\n", "   ctype      math       stdio      stdlib\n",
           "   string     time       vuk        unistd\n", "\n(type \"runc = library\" for function lists)\n");
    spewout();
}

static void list_only_function_names()
{
    std::string text = "\nList of functions in VUK library:\n\n   ";
    int n = 0;
    for (int i = 0; i < num_xfunctions(); ++i) {
        if (!xfunctions()[i].help) continue;
        char cell[64];
        // Names longer than the column push the row out of line but stay readable; snprintf cuts
        // them at the size of the cell.
        snprintf(cell, sizeof cell, "%-13s ", row_name(xfunctions()[i]).c_str());
        text += cell;
        if (++n % 5 == 0) text += "\n   ";
    }
    // After a multiple of five the loop has already started a new line, so one is added only when
    // the last row is partly filled.
    if (n % 5) text += "\n";
    text += "\nUse \"runc + function\" for details of an individual function\nUse \"runc = vuk;\" to see usage for all "
            "functions\n";
    join_long(text.c_str());
    show_single_word_variables();
    spewout();
}

static void show_single_lib_function(const char* word)
{
    joinem("\n");
    bool found = false;
    for (int i = 0; i < num_xfunctions(); ++i) {
        const xfunction_rec& r = xfunctions()[i];
        // namediff gives 0 for a match. The loop goes on after one, so a word that matches several
        // rows shows them all.
        if (r.help && !namediff(row_name(r).c_str(), word)) {
            show_usage(r);
            found = true;
        }
    }
    if (!found) joinem("No VUK function matches ", word, "\nIf a reserved word, try \"help+", word, "\"\n");
    joinem("\n");
    spewout();
}

static void do_pico_help(int option)
{
    // The sign was only looked at by the caller and is still in the input; it has to be consumed
    // before the words after it can be read.
    gtch();
    if (option == '=') {
        static const char* const names[] = {"ctype", "math", "stdio", "stdlib", "string", "time", "vuk", "unistd"};
        bool any = false;
        while (rdcmd()) {
            any = true;
            // Copied because cmdname is the reader's own buffer and the next rdcmd replaces it.
            std::string word = cmdname;
            if (word == "all") {
                for (const char* l : {"ctype", "math", "stdio", "stdlib", "string", "time", "unistd", "vuk"})
                    list_all_funcs(l);
                continue;
            }
            bool known = false;
            for (const char* l : names)
                if (word == l) known = true;
            if (!known) {
                list_libraries();
                myerr("\nUnrecognized library: \"%s\"", word.c_str());
            }
            list_all_funcs(word.c_str());
        }
        if (!any) list_libraries();
        return;
    }
    // Breaking is turned off during these listings and put back on both ways out, so an error
    // cannot leave it off for later commands.
    unsigned char breakable_was = breakable;
    breakable = 0;
    try {
        if (rdcmd()) show_single_lib_function(cmdname);
        else list_only_function_names();
    } catch (...) {
        breakable = breakable_was;
        throw;
    }
    breakable = breakable_was;
}

void picoccom()
{
    // Cleared on entry, so a console run that ended in an error does not affect this command.
    piconsole_file = 0;
    int c = peep();
    if (c == '=' || c == '+') {
        do_pico_help(c);
        return;
    }
    if (c == '[') {
        gtch();
        // The limit must not change under a script whose allocations are already being tracked.
        if (running_pico) errmsg("Sorry, cannot change status of safe memory while running a C-script");
        int end = 0;
        int n = gtnu_ended(&end);
        refuse_words_left_of_form();
        // A negative number leaves the limit as it was, and the line below then simply reports the
        // current one.
        if (n >= 0) safe_pico_mem = n;
        myp("Safe memory handling will keep track of up to %i allocations\n", safe_pico_mem);
        return;
    }
    bool console = c == '!';
    if (console) {
        gtch();
        piconsole_file = 1;
    }
    // Comes after the help branch, so a running script may still ask for listings. A nested run
    // would overwrite the current engine, the argument vector and the position pointers, which
    // exist once.
    if (running_pico) errmsg("Cannot call a C-script from a C-script!");
    // Without a script name the command ends quietly instead of asking for one.
    if (!console && c == ';') return;
    run_script(console);
}
