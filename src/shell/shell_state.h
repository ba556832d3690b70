// Settings and state of the shell: the arena, the command loop, input and
// output, the display buffer, the console and the session settings. One row
// per global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds and the command that sets it; shell/state_block.h
// says what the life column means and how the reset is derived. The arena
// outlives every data set; the lock tags of what is built on the data are the
// shell's only data rows.
#pragma once
#include "shell/state_block.h"
#include <csignal>
#include <cstdint>
#include <cstdio>

struct input_record_rec;
struct nw_cell_rec;

struct ram_lock_rec {
    int* tag;    // the owner's lock-tag variable
    char* lo;    // low end when the lock was taken
    char* hi;    // high end when the lock was taken
};

constexpr int MAXLOCKS = 50;              // lock entries above entry 0
constexpr int PAGE_LINES = 150;           // line pointers a viewer page holds

using reader_fn = int (*)();
using unreader_fn = void (*)();
using int_table_fn = int (*)(int first, int end, int* values);
using float_table_fn = int (*)(int first, int end, double* values);
int normal_gtch();
void normal_ungtch();
int printable_default(int first, int end, int* values);
int printable_default_floats(int first, int end, double* values);

// Why the running search is asked to stop (userstop). Every search loop tests
// it after each unit of work and, when it is not stop_none, ends in order
// keeping the trees found so far.
enum stop_reason : int {
    stop_none = 0,
    stop_asked = 1,                       // a key, a full tree buffer, a stop sent to a slave
    stop_no_room = 2,                     // the fixed-pinion search ran out of tree space
    stop_time_out = 3,                    // "timeout" passed: a command block goes on after it
    stop_give_up = 5,                     // the combined driver's give-up score was reached inside a
                                          // set of replications; the driver turns it back into stop_none
};

#define SHELL_STATE(X, A) \
    /* --- the arena --- */ \
    X(state, char*, memseg, nullptr)                         /* start of the block (null until ramset) */ \
    X(setting, uint64_t, Minram, 16777216)                   /* block size; 16 MB at start, "mxram N" changes it */ \
    X(state, char*, topram, nullptr)                         /* memseg + Minram - 16 */ \
    X(state, char*, loseg, nullptr)                          /* next free byte of the low stack */ \
    X(state, char*, minseg, nullptr)                         /* low floor: low end at the last lock */ \
    X(state, char*, hiseg, nullptr)                          /* lowest byte in use by the high stack */ \
    X(state, char*, maxeg, nullptr)                          /* high ceiling: high end at the last lock */ \
    X(setting, int, autoset_ram, 1)                          /* grow the arena when a data set needs it; "mxram [ ]" */ \
    X(setting, double, ram_x_proportion, 0)                  /* proportion of expected memory for data; "mxram *F" */ \
    X(setting, int, allow_extra_sch_mem, 1)                  /* searches keep 5% extra; "mxram + -" */ \
    X(state, uint64_t, maxramused, 0)                        /* peak use in this command; reset by the loop */ \
    X(state, uint64_t, maxram_so_far, 0)                     /* peak use over all commands */ \
    X(setting, int, measure_RAM, 0)                          /* print RAM use with the time report; "watch [ ]" */ \
    A(state, ram_lock_rec, ram_locks, [MAXLOCKS + 1], {})    /* entry 0: the empty arena */ \
    X(state, int, num_locks, 0)                              /* locks taken (0..50) */ \
    X(state, int, monitoring, 0)                             /* parallel monitoring; 2 returns to 0 at every arena request */ \
    X(setting, int, admit_typos, 0)                          /* typo matching on; also the lock of its tables; "help" */ \
    /* --- name matching --- */ \
    X(setting, double, name_match_limit, 0.75)               /* similarity needed to ask "Did you mean"; "help" typo options */ \
    X(state, nw_cell_rec**, cellcost, nullptr)               /* shared alignment matrix (rows: first string); kept under admit_typos or the data */ \
    X(state, int, cellcost_side, 0)                          /* rows and cells per row of cellcost */ \
    X(state, int, suscost, 1)                                /* substitution cost of the alignment being made */ \
    X(state, int, gapcost, 1)                                /* cost of a gap column that opens a gap */ \
    X(state, int, gapextcost, 1)                             /* cost of a gap column that continues a gap */ \
    /* --- lock tags: each is set by the subsystem that locks under it; they live with the arena, */ \
    /* whose memory report names them and whose rebuild clears them. Locks are taken in this order. */ \
    X(data, int, datonlytag, 0)                              /* data: the data only */ \
    X(data, int, datatag, 0)                                 /* data: data, tree buffer and groups */ \
    X(data, int, cnamestag, 0)                               /* data: character and state names */ \
    X(data, int, consttag, 0)                                /* trees: the constraint definitions */ \
    X(data, int, opttag, 0)                                  /* optim: the optimization memory */ \
    X(data, int, schtag, 0)                                  /* search: the search buffers */ \
    X(data, int, ccodetag, 0)                                /* data, not a lock: 0 means derived values must be recomputed */ \
    X(data, int, sanktag, 0)                                 /* optim, not a lock: step-matrix tables are current */ \
    X(data, int, packtag, 0)                                 /* search, not a lock: packed data are current */ \
    /* --- the command loop --- */ \
    A(state, char, dabinname, [160], {})                     /* the program's own file name */ \
    X(state, int, my_linux_ID, 0)                            /* process number; names the background control files */ \
    X(state, int, inbground, 0)                              /* background mode (bground, slave, disk-data task) */ \
    X(state, int, iamslave, 0)                               /* a parallel slave process */ \
    X(state, int, slave_running_a_sector, 0)                 /* a slave task works on the reduced data of a sector */ \
    X(state, const char*, current_command, "vuk*")           /* table name of the running command */ \
    X(setting, unsigned char, timeit, 0)                     /* command timing: 0 off, 1 on, 2 not this command; "watch" */ \
    X(state, unsigned char, timemenus, 0)                    /* the same while a scripting loop's block runs */ \
    X(state, unsigned char, menuing, 0)                      /* 1 while a command block runs, 2 once an error ended it */ \
    X(setting, unsigned char, myecho, 0)                     /* command echo; 3 = this command only; "echo" */ \
    X(setting, unsigned char, breakable, 1)                  /* interrupt keys are polled; 2 = this command only; "break" */ \
    X(state, int, typolimit, 0)                              /* rows eligible for typo matching (index of "zzz") */ \
    X(state, int, getting_cmd, 0)                            /* a command word is being read */ \
    X(state, int, use_menuscopes, 0) \
    X(state, int, main_argc, 0)                              /* the command line, kept for the base input */ \
    X(state, char**, main_argv, nullptr) \
    X(state, int, pending_goto, 0)                           /* run the goto to the error target next turn */ \
    X(state, int, running_flag, 0)                           /* the loop runs */ \
    /* --- the input stack --- */ \
    X(state, input_record_rec*, procnest, nullptr)           /* maxnest + 1 records, from the system allocator */ \
    X(state, input_record_rec*, curproc, nullptr)            /* the current record */ \
    X(setting, int, maxnest, 10)                             /* deepest level; "mxproc" */ \
    X(state, char*, input_at, nullptr)                       /* read position in the current record's text */ \
    X(state, reader_fn, gtch, normal_gtch)                   /* the character reader in force (the scripting reader when on) */ \
    X(state, unreader_fn, ungtch, normal_ungtch)             /* steps back one character */ \
    X(state, int, doing_quotes, 0)                           /* quoted text is copied: ',' keeps its meaning */ \
    X(state, long, base_semicolons, 0)                       /* ';' read from the base input (only grows) */ \
    X(state, long, data_block_from, -1)                      /* base_semicolons when a data-block command began there; -1 none */ \
    X(state, int, commas_in_data, 0)                         /* that block holds commas as data (landmark rows) */ \
    X(state, char*, base_purged_at, nullptr)                 /* where the last purge left the piped base input, until the next command or refill */ \
    X(state, unsigned char, parsing_args, 0)                 /* the base input still holds the command-line words */ \
    X(state, int, macroswapping, 0)                          /* records opened inside a scripting rearrangement loop */ \
    X(state, char*, input_from_master, nullptr)              /* a slave's instruction text */ \
    X(state, int, rewind_instructions, 0)                    /* a slave re-reads its instructions */ \
    X(state, int, just_rewinded, 0)                          /* a slave has just been given new instructions */ \
    X(state, int, setting_dido_tag, -1)                      /* tag a slave's instructions are moved to; -1 none */ \
    X(state, int, attag, 0)                                  /* the instruction tag a slave reached last */ \
    X(state, int, skiptotag, 0)                              /* look for the tag only after the current position */ \
    X(state, int, domacros, 0)                               /* the scripting language is on: gtch is its reader */ \
    X(state, int, ignore_quotes, 0)                          /* the scripting reader expands nothing */ \
    X(state, int, addatvar, 0)                               /* the scripting language's private-variable offset */ \
    X(state, int, running_pico, 0)                           /* a C script runs */ \
    X(state, void*, ParseStateWas, nullptr)                  /* the C interpreter's state when it sent commands */ \
    /* --- command blocks (the state of the commands that run them, read by the block runners) --- */ \
    X(state, int, ss_recurse_level, 0)                       /* depth of sectorial searches running user commands */ \
    X(state, int, curse_recs_level, 0)                       /* depth of nested iterations over reconstructions */ \
    X(state, char**, cursinsts, nullptr)                     /* per iteration depth, the commands run at each step */ \
    X(state, int, gkeep_reconstructing, 0)                   /* the iteration over reconstructions goes on */ \
    X(state, int, allow_hold_for_forfiles, 0)                /* a file loop allows the tree buffer to be resized */ \
    X(state, int, allow_hold_changes, 0)                     /* the tree buffer may be resized inside sectors or resampling */ \
    X(state, int, reading_literal_file, 0)                   /* set by the Newick reader */ \
    X(state, int, ignore_eof_msg, 0)                         /* a file ending inside a command is not refused */ \
    X(state, int, reading_nexus_file, 0)                     /* set by the NEXUS reader */ \
    X(setting, int, auto_view, 0)                            /* open the viewer before each terminal line; "view" */ \
    X(setting, int, superecho, 0)                            /* prompts and typed lines go to the log; "echo [ ]" */ \
    A(state, char, prompt, [64], "vuk*>")                    /* shown before each terminal line */ \
    A(state, char, run_args, [2048], {})                     /* the argument area shared by all records */ \
    X(state, char*, run_args_at, run_args)                   /* next free byte of the argument area */ \
    X(state, int, recursion_permitted, 0)                    /* an open file may be opened again (recursion, goto) */ \
    X(state, int, instance_count, 0)                         /* records holding the file found by the last permitted open */ \
    /* --- command files --- */ \
    A(setting, char, rundir, [161], {})                      /* directory searched for ".run" files, ends with '/'; "rdir" */ \
    A(setting, char, goto_default_file, [160], {})           /* default goto target file; "goto =" */ \
    X(setting, unsigned char, goto_default_set, 0)           /* the default target is set; "goto =" sets, "goto -" clears */ \
    A(setting, char, goto_error_file, [160], {})             /* goto target after an error; "goto [" */ \
    A(setting, char, goto_error_label, [128], {})            /* its label */ \
    X(state, long, goto_error_level, -1)                     /* level at which the error target was set; -1 none */ \
    X(state, int, execute_count, 1)                          /* number of the next copied instruction file; -1 none taken */ \
    /* --- tokens --- */ \
    A(state, char, cmdname, [2048], {})                      /* the last word read */ \
    X(setting, int, Namesize, 32)                            /* bytes of a name, terminator included; "taxname +" */ \
    /* --- output --- */ \
    A(state, char, spew_line, [2048], {})                    /* the staging line */ \
    X(state, char*, spew_at, spew_line)                      /* its write position */ \
    X(setting, unsigned char, silent, 0)                     /* switched-off sinks: 1 log, 2 screen, 4 display buffer; "silent" */ \
    X(state, unsigned char, tmpsilent, 0)                    /* 2: only logfile (file writers); other nonzero: nothing */ \
    X(setting, FILE*, logfile, stderr)                       /* the log file; stderr means none; "log" */ \
    X(state, FILE*, trulogfile, nullptr)                     /* the real log while a writer redirects logfile */ \
    X(state, int, log_hold, 0)                               /* the log's hold on its file (safefile.h); 0 none */ \
    X(state, int, log_write_errno, 0)                        /* errno of the first failed write to logfile; 0 none */ \
    X(state, int, atx, 0)                                    /* current screen column */ \
    X(setting, int, screen_width, 80)                        /* columns; from the screen or "screen" */ \
    X(setting, int, screen_size, 25)                         /* lines; from the screen or "screen" */ \
    X(setting, unsigned char, pausing, 0)                    /* page the output; "pause" */ \
    X(state, int, linsdone, 0)                               /* lines shown since the last page stop */ \
    X(setting, unsigned char, mybeep, 1)                     /* beeps allowed; "beep" */ \
    X(setting, unsigned char, usetaxnames, 0)                /* taxa printed by name; "taxname" */ \
    X(setting, int, max_namesize_on_output, 0)               /* 0 whole names, >0 cut, <0 up to '@' or "____"; "taxname" */ \
    /* --- the display buffer (from the system allocator) --- */ \
    X(state, char*, bgilspace, nullptr)                      /* text area; initialize_winbufsiz, "txtsize N" */ \
    X(state, char*, gilend, nullptr)                         /* write limit of the text area */ \
    X(state, char**, gilspace, nullptr)                      /* line table: start of each stored line */ \
    X(state, int, maxlines, 0)                               /* entries of the line table in use before it is compacted */ \
    A(state, char*, gil, [PAGE_LINES], {})                   /* the viewer page: lines copied from the line table */ \
    X(state, char*, xat, nullptr)                            /* write position in the text area */ \
    X(state, int, atlin, 0)                                  /* index of the line being written */ \
    X(state, int, starlin, 0)                                /* index of the oldest line kept */ \
    X(state, int, WINBUFSIZ, 0)                              /* complete lines held (atlin - starlin) */ \
    X(state, int, starbufis, 0)                              /* line moved to the start of the area at the last wrap */ \
    X(state, int, scrollpos, 0)                              /* viewer position, -WINBUFSIZ..0; the page starts at starlin - scrollpos */ \
    X(state, int, first_linout, 0)                           /* first line on the page, counted from the oldest */ \
    X(state, int, last_linout, 0)                            /* last line on the page, counted from the oldest */ \
    X(setting, int, pressbuff, 1)                            /* blank runs are compressed; "txtsize = -" */ \
    X(state, int, wrapdbuf, 0)                               /* the text area has wrapped; cleared with the buffer */ \
    X(state, int, rescuing, 0)                               /* a failed allocation retries with 50 KB */ \
    /* --- errors --- */ \
    X(setting, unsigned char, warning, 0)                    /* warnings stop and ask; "warn" */ \
    X(state, int, jaking, 0)                                 /* a quiet repetition (resampling) runs; errors end it */ \
    X(setting, int, allow_all_commands, 0)                   /* resampling option "allow": repetitions may run every command */ \
    X(state, int, data_held_by_run, 0)                       /* runs (resampling, consensus estimation) whose memory lies above the data */ \
    X(state, int, replicating, 0)                            /* their replications run: a stop ends the run, which sums up those done */ \
    A(state, char, aprinbuf, [2048], {})                     /* shared formatting buffer */ \
    A(state, char, junkstr, [10000], {})                     /* formatting buffer of myerr and myp */ \
    X(state, int, safecall_depth, 0)                         /* active recovery frames (0 before the loop) */ \
    X(state, int, doing_user_progress, 0)                    /* a script's own progress display runs */ \
    X(state, int, check_only_active_taxa, 0)                 /* scopes skip inactive taxa (one command) */ \
    X(state, int, print_double_table, 0)                     /* table printers print two values */ \
    /* --- helpers: random numbers, bit tables, timers --- */ \
    X(state, uint32_t, riduda_seed, 1)                       /* state of the program-wide generator */ \
    X(setting, int, ranseed, 1)                              /* the seed setting (0 = clock); "rseed" */ \
    X(setting, unsigned, seed_step, 0)                       /* seed increase per replication, 0 = compare seeds; "rseed :" */ \
    X(setting, int, randomize_outgroup, 0)                   /* Wagner trees: the outgroup is randomized too; "rseed < >" */ \
    X(setting, int, xrandom_addseq, 0)                       /* Wagner trees: random insertion sequence; "rseed [ ]" */ \
    X(setting, int, base_landrandseed, 1)                    /* seed base of the landmark threads; follows "rseed" */ \
    A(state, unsigned char, tmems, [65536], {})              /* set bits of every 16-bit value; built at start */ \
    A(state, signed char, lobix, [256], {})                  /* lowest set bit of a byte (8 for 0); built at start */ \
    A(state, signed char, hibix, [256], {})                  /* highest set bit of a byte (-1 for 0); built at start */ \
    X(state, double, startime, 0)                            /* start of the current command */ \
    X(state, double, progstartime, 0)                        /* start of the program */ \
    X(setting, int, mytimeout, 0)                            /* search time limit in seconds; "timeout" */ \
    X(state, double, outer_deadline, 0)                      /* clock time of the time-out of the sectorial search whose sectors run user commands, which those commands obey at every level (0 none) */ \
    X(state, int, doing_a_search, 0)                         /* a search runs */ \
    X(state, int, search_command_runs, 0)                    /* the command running ends in order at a stop: a search command (before, in or after its search) or one flagged CMD_STOPS_IN_ORDER */ \
    X(state, int, stop_keeps_work, 0)                        /* a stop ends the work under way, which reports what it did: a search's report, "hybrid" */ \
    X(state, stop_reason, userstop, stop_none)               /* why the search must stop; cleared only as each command of the command loop begins */ \
    X(state, bool, command_stopped, false)                   /* a stop came while a command ran: what it does to the input waits for the command's end */ \
    X(state, int, interrupted_search, 0)                     /* a slave's master asked it to stop searching */ \
    X(state, int, admit_inner_typos, 0)                      /* brevcomp also accepts near misses */ \
    /* --- screen, keyboard and interrupts --- */ \
    X(state, bool, screen_open, false)                       /* the curses screen is open; linset_screen_size, close_vuk_console */ \
    X(state, int, fhandle, 0)                                /* descriptor of standard input */ \
    X(state, int, getkey_is_ready, 0)                        /* standard input is in polling mode; set_getkey, reset each command */ \
    X(state, char, bf, ' ')                                  /* the key read by the last poll */ \
    X(state, bool, terminal_gone, false)                     /* the terminal stopped answering (hang-up); keys then read as 'n' */ \
    X(setting, int, breakwarn, 0)                            /* length of the break confirmation, 0 none; "break /" */ \
    A(setting, char, breakwarntxt, [256], {})                /* the break confirmation; "break /" */ \
    X(state, int, intrupted_some_wait, 0)                    /* a slave's wait was interrupted; cleared by the poll */ \
    X(state, volatile sig_atomic_t, stop_signalled, 0)       /* SIGINT or SIGTERM came (its number): stop as the interrupt key does */ \
    /* --- progress reports --- */ \
    X(setting, unsigned char, report_status, 1)              /* progress display on; switch commands report; "report" */ \
    X(setting, int, record_progress_bar, 0)                  /* background runs log progress lines; "report [ ]" */ \
    X(setting, int, xreport_status_time, 0)                  /* seconds between recorded search status (0 never); "report +" */ \
    X(setting, int, xreport_status_reps, 0)                  /* replications between recorded status; "report +" */ \
    X(setting, int, xreport_status_trees, 0)                 /* trees swapped between recorded status; "report +" */ \
    X(state, int64_t, last_report, 0)                        /* when the display was last drawn */ \
    X(state, int, last_perc, -1)                             /* percentage the bar shows; -1 none */ \
    X(state, int64_t, last_brk_chk, 0)                       /* when the keyboard was last polled */ \
    /* --- session settings (others live with the subsystem that reads them) --- */ \
    A(setting, char, logfilename, [2048], {})                /* name of the open log file; "log" */ \
    X(setting, unsigned char, quick_randomization, 0)        /* random lists by the quick method; "rseed ! -" */ \
    X(setting, unsigned char, literal_quotes, 0)             /* "quote" keeps line structure; "lquote = -" */ \
    X(setting, unsigned char, allow_ascii_conversions, 0)    /* "&N" in quoted text gives character N; "lquote [ ]" */ \
    X(setting, unsigned char, quote_to_stderr, 0)            /* quoted text also goes to standard error; "lquote > <" */ \
    X(setting, unsigned char, send_to_base, 0)               /* "tread" puts absent taxa at the tree base; "absincl" */ \
    X(setting, unsigned char, narrow_tree, 0)                /* narrow tree diagrams; "naked ]", wide again "naked [" */ \
    X(setting, unsigned char, nakedtree, 1)                  /* diagrams without node numbers; "naked" */ \
    X(setting, unsigned char, linux_trees, 1)                /* 1 ASCII branch glyphs and plain tables, 0 code-page-437 boxes; "lintrees" */ \
    X(setting, int, recall_commands, 1)                      /* typed lines go through the line editor; "lintrees *" */ \
    /* --- tables --- */ \
    X(state, int, ischartable, 0)                            /* items are characters; the loop clears it before each command */ \
    X(state, int, write_tables_to_arrays, 0)                 /* "maketable": the next tables go to a user array */ \
    X(state, int, istaxtable, 0)                             /* items are taxa; its setter clears it afterwards */ \
    X(state, int, islandtable, -1)                           /* character whose state names label the next real optional table */ \
    A(state, char, tabletitle, [256], {})                    /* title of the next table; set by the caller */ \
    X(setting, int, table_precision, 5)                      /* decimals of real values, 0 to 10; "tables /" */ \
    X(setting, int_table_fn, printable, printable_default)   /* integer printer in force; "tables" */ \
    X(setting, float_table_fn, printable_floats, printable_default_floats) /* real printer; "tables" */ \
    /* --- scopes --- */ \
    A(state, int32_t, scopis, [2], {})                       /* first and last item of the range last read by getscope */ \
    X(state, int32_t, read_multitaxa, 0)                     /* rdtax: 0 one taxon, 2 taxon groups, else taxa found */ \
    X(state, int, taxa_read_count, 0)                        /* taxa named through rdtax; the tree reader resets it */ \
    X(state, int, use_taxlist_from_pico, 0)                  /* a C script's taxon selection replaces scopes */ \
    X(state, int, use_charlist_from_pico, 0)                 /* the same for characters */ \
    X(state, int, use_treelist_from_pico, 0)                 /* the same for trees */ \
    X(state, signed char*, taxlist_from_pico, nullptr)       /* one byte per taxon */ \
    X(state, signed char*, charlist_from_pico, nullptr)      /* one byte per character */ \
    X(state, signed char*, treelist_from_pico, nullptr)      /* one byte per tree */ \
    X(state, int, save_tablevals_to_picoc, 0)                /* a C script collects the values of printed tables */ \
    X(state, double*, picoc_collectable, nullptr)            /* its array for them */ \
    X(state, int, myhostnum, 0)                              /* host scopes: this process's host */ \
    X(state, int, parenthostnum, 0)                          /* host scopes: the parent's host (slaves) */ \
    X(state, uint32_t*, hostgroup, nullptr)                  /* per host, bit g = member of host group g */ \
    X(state, char**, hostgroupname, nullptr)                 /* 32 names, or null without the parallel mode */

VUK_STATE_BLOCK(SHELL_STATE, shell)
