// Errors and warnings: errmsg reports, shows where the input went wrong, closes
// nested input, runs the common clean-up (errtrap) and throws vuk_error to the
// innermost safecall. safecall restores the frame depth whichever way fn ends.
#include "shell/errors.h"
#include "cscript/cscript.h"
#include "consensus/resample.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "parallel/parallel.h"
#include "script/macro.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"
#include "shell/arena.h"
#include "shell/cmdfiles.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

int safecall(void (*fn)())
{
    ++safecall_depth;
    try {
        fn();
    } catch (vuk_error&) {
        --safecall_depth;
        return 0;
    } catch (...) {
        --safecall_depth;
        throw;
    }
    --safecall_depth;
    return 1;
}

static void beep_once()
{
    if (screen_open) noisy();
}

// Shows the piece of the current input around the error, with '^' under the
// last character read.
static void show_error_line()
{
    const char* text = curproc->text;
    long p = static_cast<long>(input_at - text);
    long L = static_cast<long>(strlen(text));
    if (p > L) p = L;
    long q = p > 37 ? p : 37;
    long start, end;
    if (q + 38 <= L) {
        start = q - 37;
        end = q + 38;
    } else {
        start = L > 75 ? L - 75 : 0;
        end = L;
    }
    if (end <= start) return;
    spewln();
    if (curproc->stream != stdin && !menuing) spewem("Error reading", curproc->name);
    for (long i = start; i < end; ++i) spewch(static_cast<unsigned char>(text[i]) <= ' ' ? ' ' : text[i]);
    tojoin(" \n");
    spewspx(static_cast<int>(p - start - 1));
    tojoin("^\n");
}

void errmsg_words(std::initializer_list<const char*> words)
{
    doing_quotes = doing_user_progress = check_only_active_taxa = 0;
    if (trulogfile) {
        logfile = trulogfile;
        trulogfile = nullptr;
    }
    unsigned char saved_silent = silent;
    if (jaking) {
        saved_silent = 0;
        jaking = 0;
    }
    real_wt_reset();
    erdil_forgood();
    set_parallel_return_to_txt();
    beep_once();
    for (const char* w : words) {
        if (!w) break;
        tospew(w);
    }
    notime();
    ignore_quotes = 0;
    tmpsilent = 0;
    silent = 0;
    if (myecho == 0) myecho = 3;
    if (!curproc) {
        // Before the input stack exists there is no input to show.
    } else if (!domacros) {
        bool quiet_block = menuing && (curproc->stream == stdin || !curproc->stream);
        if (!quiet_block) show_error_line();
    } else {
        macro_errline(giveme_curproc_level() > 0);
    }
    stop_loops();
    beep_once();
    spewout();
    newln();
    print_double_table = 0;
    use_user_ss_insts = 0;
    if (menuing) menuing = 2;
    silent = saved_silent;
    inpurge();
    reset_nodmsg();
    errtrap();
}

void myerr(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(junkstr, sizeof junkstr, format, ap);
    va_end(ap);
    errmsg(junkstr);
}

void inpurge()
{
    if (!procnest) return;
    if (goto_error_level >= 0 && goto_error_level <= giveme_curproc_level()) {
        pending_goto = 1;
        goto_error_level = -1;
    }
    while (curproc != procnest) closeproc();
    if (!iamslave) {
        empty_base_input();
        set_macro_getnext(input_at);
    } else if (!rewind_instructions) {
        place_input_buffer_in_return();
    }
}

void errtrap()
{
    clear_landmark_input();
    ignore_eof_msg = reading_nexus_file = recursion_permitted = reading_literal_file = 0;
    pipes_to_zero();
    if (running_pico) cscript_error_cleanup();
    doing_pico_progress = 0;
    skip_pack_one = 0;
    end_of_jak();
    fbuf_flush();
    if (admit_inner_typos) admit_inner_typos = 1;
    ramreset_after_curse_recs(0);
    if (ss_recurse_level) {
        ss_recurse_level = 0;
        reset_pre_recurse_status();
    }
    end_of_search();
    no_silent_screen();
    if (inbground) {
        if (!rewind_instructions) {
            spewem("... SOME ERROR OCCURED, QUITTING...");
            newln();
            slave_in_error = 1;
            stop_parallel_jobs(1, 1);
            if (!iamslave) {
                fbuf_flush();
                throw vuk_exit{255};
            }
        } else {
            rewind_instructions = 0;
        }
    }
    if (!safecall_depth) {
        spewem("No jump buffer");
        fbuf_flush();
        throw vuk_exit{255};
    }
    throw vuk_error{};
}

void warnem_words(std::initializer_list<const char*> words)
{
    int saved_progress = doing_user_progress;
    if (!warning) {
        unsigned char saved = silent;
        silent |= 2;
        newln();
        if (screen_open) screen_write("\r", 1);
        spewem("WARNING:");
        spewem_words(words);
        newln();
        silent = saved;
        doing_user_progress = saved_progress;
        return;
    }
    erdil_forgood();
    beep_once();
    std::string text;
    for (const char* w : words) {
        if (!w) break;
        text += w;
        text += ' ';
    }
    unsigned char saved = silent;
    unsigned char saved_tmp = tmpsilent;
    silent = tmpsilent = 0;
    tojoinem("WARNING - ", text);
    spewout();
    newln();
    silent = saved;
    tmpsilent = saved_tmp;
    fbuf_flush();
    int go_on = ask_yes_no("Continue? ");
    if (!inbground) {
        fputc('\r', stderr);
        for (int i = 0; i < 80; ++i) fputc(' ', stderr);
        fputc('\n', stderr);
    }
    if (!go_on) {
        erdil_forgood();
        if (menuing) menuing = 2;
        check_only_active_taxa = 0;
        ignore_quotes = 0;
        unhide();
        linsdone = 0;
        inpurge();
        reset_nodmsg();
        spewem("User interrupt...");
        errtrap();
    }
    doing_user_progress = saved_progress;
}

void slow_warn() { warnem("A slow algorithm will be used (no memory for faster one)"); }

void errarg(int ch) { errmsg("Wrong argument for", current_command, ":", charvert(ch)); }

void nodaterror(const char* what)
{
    if (!datatag) errmsg("Must read data before", what);
}

void notreeerror()
{
    if (!trees_in_mem) errmsg("Tree(s) are required");
}

void isneg(long n, const char* what)
{
    if (n < 0) errmsg("Must give", what, "number");
}

void islarg(long n, long limit, const char* What)
{
    if (n >= limit) errmsg(What, "number", intvert(n), "?");
}

void isatree(long n)
{
    isneg(n, "tree");
    islarg(n, trees_in_mem, "Tree");
}

void isatax(long n)
{
    isneg(n, "taxon");
    islarg(n, nt, "Taxon");
}

void isachar(long n)
{
    isneg(n, "character");
    islarg(n, nc, "Character");
}

void notinjak()
{
    if (allow_all_commands || jaking != 1) return;
    silent = 0;
    myerr("Cannot run command \"%s\" when resampling or estimating consensus", current_command);
}

void not_in_slave()
{
    if (iamslave) errmsg(current_command, "- action not valid within slave tasks");
}

void isanod(long node, long tree)
{
    if (node < 0) errmsg("Must give", "node", "number");
    if (node >= mem_tree[tree][nt]) errmsg("No node", intvert(node), "in tree", intvert(tree));
}
