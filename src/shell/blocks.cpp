// Command blocks: resampling, tree files, scripting loops, sectorial
// searches and data-set comparison run a block of commands at each step of
// their work. The block is pushed as an input record and read by a small loop
// that finds table rows by prefix (no typo matching, no run files) and calls
// their handlers directly; errors are not caught here, so they abandon the
// command that ran the block. Command texts of C scripts and of internal
// parsers are pushed for their caller to read and close.
#include "shell/blocks.h"
#include "shell/arena.h"
#include "shell/cmdfiles.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cstring>

// Prepares the record above the current one for a text held in memory; its
// arguments are its caller's. suffix is appended to the text.
static input_record_rec* prepare_text_record(const char* name, const char* text, const char* suffix, size_t limit,
                                             int reported_limit, const char* full_message)
{
    int level = giveme_curproc_level();
    if (level >= maxnest) myerr(full_message, level);
    size_t len = strlen(text);
    if (len > limit) myerr("Sorry, instructions are too long (%i bytes; max. is %i)", static_cast<int>(len), reported_limit);
    input_record_rec* r = curproc + 1;
    snprintf(r->name, sizeof r->name, "%s", name);
    r->stream = nullptr;
    r->from_terminal = 0;
    r->at_end = 0;
    r->has_args = 0;
    r->skip_line = r->skip_command = 0;
    memcpy(r->text, text, len);
    strcpy(r->text + len, suffix);
    r->resume_at = r->fresh = r->text;
    r->drained = 0;
    r->text_begin = nullptr;
    recursion_permitted = 0;
    r->nargs = curproc->nargs;
    for (int i = 0; i <= MAXARGS; ++i) r->args[i] = curproc->args[i];
    r->args_mark = run_args_at;
    if (macroswapping) ++macroswapping;
    return r;
}

// Pushes a command text without a message: the new record keeps the caller's
// highest variable and the private-variable offset stays as it is.
static void push_quietly(input_record_rec* r)
{
    unsigned char was = silent;
    silent = 7;
    push_record(r, false);
    silent = was;
}

// Closes the block record (at level block) and any record opened above it,
// without a message and keeping the goto error target.
static void close_block(int block, bool quiet_log)
{
    long target = goto_error_level;
    unsigned char was = silent;
    unsigned char tmp_was = tmpsilent;
    silent = 7;
    if (quiet_log) tmpsilent = 1;
    while (giveme_curproc_level() >= block && curproc != procnest) closeproc();
    silent = was;
    tmpsilent = tmp_was;
    goto_error_level = target;
}

// The states every block runner saves before it starts and sets back when it
// ends. After an error inside the block the command that ran it is abandoned;
// the output switches and progress reports then return to what they were.
struct block_states {
    // the block's commands are the user's own (a C script's, a file or
    // rearrangement loop's): the time-out and the status report they set
    // stay set, as they would at the command loop
    bool user_settings_stay = false;
    double startime_was = startime;
    unsigned char silent_was = silent;
    int mytimeout_was = mytimeout;
    int getting_cmd_was = getting_cmd;
    const char* command_was = current_command;
    int report_was = report_status;
    int jaking_was = jaking;
    bool done = false;

    // What both ends of a block set back besides the start time and silence.
    void restore_command_states()
    {
        getting_cmd = getting_cmd_was;
        current_command = command_was;
        if (user_settings_stay) return;
        mytimeout = mytimeout_was;
        report_status = report_was;
    }
    // Nested iterations and sector searches keep the start time of their last
    // command until the outermost level ends.
    void restore(bool keep_startime)
    {
        if (!keep_startime) startime = startime_was;
        silent = silent_was;
        restore_command_states();
        done = true;
    }
    ~block_states()
    {
        if (done) return;
        // error path: a quiet repetition that was running has been ended by
        // the error, and its output switches with it
        if (!jaking_was) silent = silent_was;
        restore_command_states();
        startime = startime_was;
    }
};

[[noreturn]] static void block_command_unavailable() { errmsg("Command", current_command, "is not available in this version"); }

// Next command character of the block: ';' and whitespace skipped; 0 once
// the block's text is used up without its end byte.
static int next_command_char(int block)
{
    for (;;) {
        bool in_block = giveme_curproc_level() == block;
        if (in_block && curproc->at_end && !*input_at) return 0;
        int c = gtch();
        if (c == BLOCK_END && giveme_curproc_level() == block) return c;
        if (c != ';' && !(c <= ' ' && c != BLOCK_END)) return c;
    }
}

// Words that only the block of one kind knows. They are not rows of the
// command table: they are tried only when no row matches, typed in full, so
// no abbreviation resolves to them and outside their blocks they stay
// unknown commands. A word with no action ends the iteration that runs the
// block; one with an action runs it and reading goes on.
struct block_word {
    const char* word;
    block_kind kind;
    void (*action)();
};

static const block_word block_words[] = {
    {"killrecs", block_kind::reconstructions, nullptr},
    {"killtrav", block_kind::travelling, nullptr},
    {"killcomb", block_kind::combinations, nullptr},
    {"skipdes", block_kind::travelling, [] { set_the_skipdes(); }},
};

static const block_word* find_block_word(block_kind kind, const char* word)
{
    for (const block_word& w : block_words)
        if (w.kind == kind && !strcmp(word, w.word)) return &w;
    return nullptr;
}

static bool is_recons_kind(block_kind kind)
{
    return kind == block_kind::travelling || kind == block_kind::reconstructions || kind == block_kind::combinations;
}

// The block's own command loop; runs while the block record (at level
// block), or a record opened above it, is current. Levels, not record
// addresses: "mxproc" inside the block may move the records.
static void read_command_block(int block, block_kind kind, unsigned char silent_was)
{
    bool quiet_close = is_recons_kind(kind) || kind == block_kind::dcomp;
    // the permission to resize the tree buffer lasts while the block runs
    keep_setting<int> hold_was(allow_hold_changes);
    int hold_for_forfiles = allow_hold_for_forfiles;
    if (kind == block_kind::macroswap) allow_hold_for_forfiles = 0;
    while (giveme_curproc_level() >= block) {
        if (kind == block_kind::macroswap && ended_swap()) {
            close_block(block, false);
            return;
        }
        getting_cmd = 1;
        int c = next_command_char(block);
        if (c == BLOCK_END || c == 0) {
            close_block(block, kind == block_kind::dcomp);
            return;
        }
        ungtch();
        int word_line = curproc->line;
        if (!rdcmd()) myerr("Found '%c' when expecting a command", gtch());
        const char* after_word = input_at;
        getting_cmd = 0;
        int saved_inner = admit_inner_typos;
        admit_inner_typos = 0;
        int row = find_command(cmdname);
        admit_inner_typos = saved_inner;
        if (row < 0) {
            const block_word* w = find_block_word(kind, cmdname);
            if (w && w->action) {
                w->action();
                continue;
            }
            if (w) {
                close_block(block, quiet_close);
                gkeep_reconstructing = 0;
                return;
            }
            silent = silent_was;
            errmsg("Unknown command:", cmdname);
        }
        const command_rec* cmd = &cmdtable[row];
        if (kind == block_kind::macroswap) {
            if ((cmd->flags & CMD_ENDS_SWAP_BLOCK) && give_macroswap_loop() == giveme_atloop()) {
                // what follows it on its line is never read: it is looked at first
                current_command = cmd->name;
                run_block_command(*cmd, refuse_words_left_of_form, after_word, word_line);
                close_block(block, false);
                return;
            }
            allow_hold_changes = hold_for_forfiles;
        }
        current_command = cmd->name;
        void (*handler)() = cmd->handler ? cmd->handler : block_command_unavailable;
        // whether a stop ends this command in order or abandons it is the
        // command's own; the command that runs the block is that again after it
        keep_setting<int> in_order(search_command_runs, ends_in_order(*cmd) ? 1 : 0);
        command_checks(*cmd);
        // inside a sector's instructions the refusals of the level come first,
        // also for a command not in this version; a search command followed
        // by ':' only sets its options, as at the command loop
        timeset(&startime);
        if (cmd->handler || ss_recurse_level) search_precheck(*cmd, 0);
        run_block_command(*cmd, handler, after_word, word_line);
        {
            cleanup_ram reserve;
            search_end();
        }
        ram_refresh();
        if (kind == block_kind::macroswap) intrupt(1);
        // a command's own time-out ends only that command; any other stop
        // ends the block and passes up to the command that runs it
        if (userstop == stop_time_out) userstop = stop_none;
        if (userstop) {
            close_block(block, quiet_close);
            if (kind == block_kind::macroswap) endswapcom();
            return;
        }
    }
}

void timeout_test(bool search_goes_on)
{
    if (search_goes_on) doing_a_search = 1;
    if (!mytimeout) return;
    doing_a_search = 1;
    if (timeisout()) userstop = stop_asked;
    if (!search_goes_on) doing_a_search = 0;
}

void run_block(const char* name, const char* text, block_kind kind, const char* full_message)
{
    // A stop stays set until the outermost command has ended: a block that
    // would begin after it runs none of its commands (data-set comparison's
    // own command texts excepted, which are steps of its work, not a block of
    // the user's).
    if (userstop && kind != block_kind::dcomp) {
        if (kind == block_kind::macroswap) endswapcom();
        return;
    }
    block_states saved;
    saved.user_settings_stay = kind == block_kind::macroswap;
    prepare_text_record(name, text, "", BLOCK_MAX_LEN, BLOCK_MAX_LEN + 1, full_message);
    silent = 7;
    push_input_file();
    int block = giveme_curproc_level();
    // the loops of scripts show what their blocks print
    if (is_recons_kind(kind) || kind == block_kind::macroswap) silent = saved.silent_was;
    if (kind == block_kind::dcomp) userstop = stop_none;
    if (kind == block_kind::plain || kind == block_kind::sectors || kind == block_kind::dcomp) report_status = 0;
    if (kind == block_kind::plain) {
        if (!jaking) jaking = 2;
    } else if (kind != block_kind::dcomp) {
        jaking = 2;
    }
    read_command_block(block, kind, saved.silent_was);
    saved.restore(is_recons_kind(kind) || kind == block_kind::sectors);
    if (!is_recons_kind(kind)) jaking = saved.jaking_was;
}

void fake_cmd_loop(const char* text)
{
    // a run stopped before this replication's commands begin (between
    // replications) runs none of them: the block would forget the stop
    if (userstop) return;
    run_block("search commands", text, block_kind::plain,
              "Can't run \"resample\" or \"qnelsen\" with %i open files\nYou may increase \"mxproc\" and try again");
    timeout_test(false);
}

void fake_cmd_loop_allrecons(int kind)
{
    static const char* const names[] = {"commands for travelling tree", "commands for reconstructions",
                                        "commands for combinations"};
    static const char* const messages[] = {
        "Can't run tree travelling with %i open files\nYou may increase \"mxproc\" and try again",
        "Can't run user reconstructions with %i open files\nYou may increase \"mxproc\" and try again",
        "Can't run combinations with %i open files\nYou may increase \"mxproc\" and try again"};
    static const block_kind kinds[] = {block_kind::travelling, block_kind::reconstructions,
                                       block_kind::combinations};
    if (kind < 1 || kind > 3) return;
    const char* text = cursinsts ? cursinsts[curse_recs_level] : nullptr;
    if (!text) return;
    if (*text == 2 || *text == 3) ++text;
    double start_was = startime;
    ++curse_recs_level;
    try {
        run_block(names[kind - 1], text, kinds[kind - 1], messages[kind - 1]);
    } catch (...) {
        if (curse_recs_level > 0) --curse_recs_level;
        throw;
    }
    jaking = 0;
    if (!--curse_recs_level) startime = start_was;
    if (timeit) timeit = 1;
    timeout_test(false);
    // a stop (time out, interrupt) ends the iteration, not only this run:
    // the next run would clear it
    if (userstop) gkeep_reconstructing = 0;
}

void fake_cmd_loop_for_macroswap(const char* text)
{
    run_block("search commands", text, block_kind::macroswap,
              "Can't run this command with %i open files\nYou may increase \"mxproc\" and try again");
    timeout_test(false);
}

void fake_cmd_loop_for_dcomp(const char* text)
{
    run_block("search commands", text, block_kind::dcomp,
              "Can't run \"dcomp\" with %i open files\nYou may increase \"mxproc\" and try again");
}

void fake_cmd_loop_for_picoc(const char* text)
{
    // After a stop the script ends at its next call of the library; the end
    // of the last command's own work (a full tree buffer) is not the script's.
    if (command_stopped) return;
    userstop = stop_none;
    block_states saved;
    saved.user_settings_stay = true;
    bool in_place = strlen(text) >= static_cast<size_t>(BLOCK_MAX_LEN);
    prepare_text_record("VUK commands from C-script", in_place ? "" : text, "", BLOCK_MAX_LEN, BLOCK_MAX_LEN + 1,
                        "Can't run C-style script with %i open files\nIncrease \"mxproc\" and try again");
    silent = 7;
    push_input_file();
    if (in_place) input_at = const_cast<char*>(curproc->text_begin = text);
    silent = saved.silent_was;
    int block = giveme_curproc_level();
    read_command_block(block, block_kind::cscript, saved.silent_was);
    saved.restore(false);
}

void tmp_input(const char* text, void* parser_state)
{
    ParseStateWas = parser_state;
    input_record_rec* r =
        prepare_text_record("VUK commands from C-script", text, " ;; ", COMMAND_STRING_MAX_LEN, COMMAND_STRING_MAX_LEN,
                            "Can't run C-style script with %i open files\nIncrease \"mxproc\" and try again");
    push_quietly(r);
}

void closetmpproc()
{
    if (curproc == procnest) return;
    input_record_rec* r = curproc;
    forget_goto_target_at(giveme_curproc_level());
    if (macroswapping) --macroswapping;
    run_args_at = r->args_mark;
    curproc = r - 1;
    input_at = curproc->resume_at;
    set_addatloop(curproc->loop_base, r->saved_var_shift);
    curproc->highest_var = r->highest_var;
    set_highest(curproc->highest_var);
}

void auto_local_parser(const char* text)
{
    input_record_rec* r = prepare_text_record("", text, " ;; ", COMMAND_STRING_MAX_LEN, COMMAND_STRING_MAX_LEN,
                                              "Can't complete task with %i open files\nIncrease \"mxproc\" and try again");
    push_quietly(r);
}

void stripe_comments_out(char* text)
{
    char* to = text;
    for (const char* from = text; *from;) {
        if (from[0] == '/' && from[1] == '*') {
            const char* end = strstr(from + 2, "*/");
            if (!end) break;
            from = end + 2;
            continue;
        }
        *to++ = *from++;
    }
    *to = 0;
}
