// Command files: opening files as input records, "procedure", run files with
// arguments, "rdir", "recurse", goto and its targets, "mxproc", and the
// instruction files of a background run.
#pragma once
#include "shell/shell_state.h"

struct input_record_rec;

constexpr int FILENAME_MAX_LEN = 159;     // characters of a file name kept in a record
constexpr int LABEL_MAX_LEN = 124;        // characters of a goto label
constexpr int RUN_ARG_MAX_LEN = 512;      // characters of one run-file argument

// --- opening and closing files -------------------------------------------------------------
// newproc, open_input_file and push_input_file are declared with the input stack.
char* store_run_argument();
void read_run_arguments();                // arguments of the prepared record, up to the ';'
void discard_prepared_record();           // undoes open_input_file after a failure
// Runs fn on a prepared record; on any failure the record is discarded.
template <class F> void on_prepared(F fn)
{
    try {
        fn();
    } catch (...) {
        discard_prepared_record();
        throw;
    }
}
void join_arguments(const input_record_rec* r); // appends r's arguments, each followed by a blank
void open_instructions_record();          // a slave's instructions as a record ("myself")

// --- commands ---------------------------------------------------------------------------------
void procedure_handler();
void run_handler();
void run_file_handler();
int find_run_file();
void rdir_handler();
void recurse_input();
void mxproccom();

// --- goto --------------------------------------------------------------------------------------
void do_goto(int flag);
void call_do_goto();
void forget_goto_target_at(int level);

// --- background runs and slaves ----------------------------------------------------------------
int reset_from_background();
int will_not_reset_from_background();
void set_buffer_in_tag();
