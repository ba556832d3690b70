// Errors, warnings and recovery. errmsg prints, closes nested input, runs the
// common clean-up and throws vuk_error; safecall catches it around each command.
// vuk_exit ends the process and is caught only by main.
#pragma once
#include "shell/shell_state.h"
#include "shell/output.h"
#include <initializer_list>

struct vuk_error {};                      // an abandoned command
struct vuk_exit { int status; };          // the end of the process, with its status

[[noreturn]] void errmsg_words(std::initializer_list<const char*> words);
template <class... W> [[noreturn]] void errmsg(const W&... w) { errmsg_words({word_of(w)...}); }
[[noreturn]] void myerr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warnem_words(std::initializer_list<const char*> words);
template <class... W> void warnem(const W&... w) { warnem_words({word_of(w)...}); }

// Runs fn under a recovery frame: 1 when it returned, 0 when an error ended it.
//
// What a protected call restores. When an error (errmsg), a refused warning or
// a user break abandons the command that safecall runs, the program is back in
// this state by the time safecall returns 0, and the command loop (which runs
// every command as safecall(handler) followed by ram_refresh) goes on:
// - input stack depth: every nested input record is closed; the base record
//   is emptied, so the terminal prompts again (a slave skips to the end of its
//   instructions; a goto error target, when armed, runs next);
// - nested files: the files of the closed records are closed;
// - output sinks and silent: the message reaches every sink, then silent is
//   what it was (0 when a quiet repetition ran), tmpsilent is 0, the screen
//   sink is on again and a log redirected by a file writer is the log again;
// - arena top and lock tags: ram_refresh after the call gives back every
//   allocation made at both ends since the last lock; the locks themselves
//   stay as the command left them, each subsystem releasing what a failed
//   command of its own half built;
// - search state: the search has ended (on_error hook of the search: trees
//   back in data numbering, maxtrees, ntax and the move checker restored);
// - settings a command switched for its own run: the one-command values
//   return (echo 3, breakable 2 and timing 2 by the loop after the call;
//   check_only_active_taxa, doing_quotes, ignore_quotes, print_double_table,
//   doing_user_progress and tmpsilent here), a command block marks menuing 2;
// - counts and sizes that a run switched for itself and the clean-up reads
//   (keep_for_cleanup, shell/keep.h) are back before the hooks run;
// - the on_error hooks of the higher layers have run (below).
int safecall(void (*fn)());
void inpurge();
[[noreturn]] void errtrap();
void slow_warn();

// --- hooks -----------------------------------------------------------------------------
// A lower layer reaches a higher one only through these tables: each subsystem
// adds its part from its own start-up routine, and the start-up of the program
// (program/startup.cpp) runs those routines once, from the bottom layer up. The
// hooks of one event run in the opposite order, the highest layer first: the
// higher layers drive the lower ones, so they stop first and each still finds
// the layers below it as they were. The events that build on a new data set
// (on_data_memory, on_data_ready) run the other way, the lowest layer first,
// since each layer builds on what the layers below it have just laid out.
//
// Who adds to each table, in the order of registration (start_subsystems:
// data, trees, optim, pack, swap, condense, strategy, consensus, script,
// cscript, parallel, landmarks, criteria); the tables run it backwards except
// where "lowest first" is written:
// - on_error: trees (node texts), pack, swap (the search ends), strategy,
//   consensus (the replication ends), script, cscript, parallel, landmarks;
// - on_break: data (hidden characters back), trees, script (loops stop), cscript
//   (a running script ends at its next library call);
// - on_command_start, on_command_end: parallel;
// - on_data_memory, lowest first: trees (tree groups, shrink records, node
//   texts), optim (character passes for the cell width, then the fit
//   tables), strategy (recursive sectors), parallel;
// - on_data_ready, lowest first: trees (the tree buffer, tree groups), optim
//   (the user's weighting function dropped), swap (cluster size), strategy
//   (automatic settings of the ratchet, drifting and sectors);
// - on_data_erased: trees (the tree file ends its list);
// - on_new_data: parallel (the parallel mode is left);
// - on_quit: trees (tag and tree files closed), pack, parallel.
enum hook_event {
    on_error,          // errtrap: the command is abandoned (error, refused warning, user break)
    on_break,          // a user break or a refused warning, before the input is purged
    on_command_start,  // the command loop is about to read a command
    on_command_end,    // a command ended, normally or not (the loop and the command blocks)
    on_new_data,       // the data set goes ("xwipe", a new data set, "mxram N")
    on_data_memory,    // the arrays that live with a new data set are laid out (lowest first)
    on_data_ready,     // a new data set is read and its characters set (lowest first)
    on_data_erased,    // the data set is erased: its tags are wiped, its pointers not yet cleared
    on_quit,           // "quit": the program ends normally
    num_hook_events
};
void add_hook(hook_event event, void (*fn)());  // a function added twice runs once
void run_hooks(hook_event event);

// --- output lost without a command to report it ------------------------------------
// A file that could not be written whole where no command can take the failure
// as its error (the files a run leaves open, finished at its end; a tree file
// closed while a data set is replaced): the words are shown as a line in every
// sink whatever silent says, and the run ends with an error status. A line
// shown on the terminal's screen is shown again once the screen has closed
// (quitting clears it).
void lost_output_words(std::initializer_list<const char*> words);
template <class... W> void lost_output(const W&... w) { lost_output_words({word_of(w)...}); }
void repeat_lost_output();                // after the screen closed
// The base input ended inside a comment, which took with it whatever the
// input held after its opening: a loss no later command can report.
void note_text_cut();
// The exit status of a run that ends with status: 255 (the status of an
// error) when some output was lost or some text was cut by a comment.
int run_exit_status(int status);

// While the scripting language is on (domacros), it shows where an error
// happened (in a loop, in a file) in place of the plain line display and stops
// its loops; it sets the display from its start-up routine. nested: the error
// lies in a nested input record.
void set_script_error_display(void (*display)(int nested));

// --- standard argument checks ------------------------------------------------------
[[noreturn]] void errarg(int ch);
void nodaterror(const char* what);
void isneg(long n, const char* what);
void islarg(long n, long limit, const char* What);
void keep_data_for_run();                 // refuses to replace, erase or move the data while a run holds them
void notinjak();                          // refuses the command inside a resampling replication
void not_in_slave();                      // refuses the command inside a parallel slave task
