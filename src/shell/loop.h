// Start-up and the command loop: one-time defaults, then one turn per command.
#pragma once
#include "shell/commands.h"
#include <cstdint>

// --- loop state ----------------------------------------------------------------------
inline char dabinname[160];               // the program's own file name
inline int my_linux_ID = 0;               // process number; names the background control files
inline int inbground = 0;                 // background mode (bground, slave, disk-data task)
inline int iamslave = 0;                  // a parallel slave process
inline const char* current_command = "vuk*"; // table name of the running command
inline unsigned char timeit = 0;          // command timing: 0 off, 1 on, 2 not this command
inline unsigned char timemenus = 0;       // the same while a scripting loop's block runs
inline unsigned char menuing = 0;         // 1 while a command block runs, 2 once an error ended it
inline unsigned char myecho = 0;          // command echo; 3 = this command only
inline unsigned char breakable = 1;       // interrupt keys are polled; 2 = this command only
inline int typolimit = 0;                 // rows eligible for typo matching (index of "zzz")
inline int getting_cmd = 0;               // a command word is being read
inline int use_menuscopes = 0;
inline int main_argc = 0;                 // the command line, kept for the base input
inline char** main_argv = nullptr;
inline int pending_goto = 0;              // run the goto to the error target next turn
inline int running_flag = 0;              // the loop runs

int vuk_main(int argc, char** argv);      // the whole program; returns the exit status
void vukpivot(const char* text);
void vukpivot_init();
void read_and_run_command();
void haltcom();
void bgroundcom();
void set_typolimit();
void notime();
void ask(const char* name);
void set_dabinname(const char* argv0);
void reset_program_state();               // back to a fresh process (tests)
