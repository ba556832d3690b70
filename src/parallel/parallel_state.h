// State of the parallel mode. One row per global, X(life, type, name, default)
// or A(life, type, name, [dims], default), then what it holds; shell/state_block.h
// says what the life column means. The job table, the host table, the host
// groups and the trees of sector results come from the system allocator, so
// the arena holds the same with the parallel mode as without it; the host
// groups are cleared with every data set.
#pragma once
#include "parallel/protocol.h"
#include "search/strategy/strategy_state.h"
#include "shell/state_block.h"
#include <cstdint>

struct pvm_host_rec;

// How "spawn" set the arena of its tasks: the estimate from the data, that
// estimate times a factor ("ram x F"), or megabytes given ("ram N").
enum slave_ram : int { ram_estimated = 0, ram_scaled = 1, ram_given = 2 };

// One job: the record that every part of the parallel mode shares.
struct parallel_job_rec {
    int active;                           // 1 while the job exists
    int taxa;                             // nt when it was spawned
    char name[JOBNAMESIZE];
    int tasks;                            // tasks spawned (at most MAXTASKS)
    int hosts;                            // numhosts at the spawn
    int paused;                           // the whole job was paused
    int number;                           // jobsdone at the spawn; names the job in scopes
    int tids[MAXTASKS];                   // task ids, in task order
    int64_t start;                        // wall-clock seconds at the spawn
    int kind;                             // sector selection: 0 none, else its ss_kind
    unsigned char sectorlist;             // only a listed subset of exclusive sectors
};

// The monitor's record of one task, filled from its status reports.
struct task_monitor_rec {
    int reps;
    int trees;
    int finished;                         // the task reported its end, or was found dead
    uint64_t rearrangs_hi;                // in units of 1,000,000,000
    uint64_t rearrangs_lo;
    int host;                             // -1 until known
    int paused;                           // 0x100 while the task reports a pause
    int algorithm;                        // search algorithm + 1 (0 none)
    int silent_rounds;
    int tag;
    unsigned char alive;
    char command[19];
    double best;                          // -1.0 none
};

#define PARALLEL_STATE(X, A) \
    /* --- the protocol (both roles) --- */ \
    X(state, int, EncodType, 0)                              /* encoding of every message sent */ \
    X(setting, int, ForceEncode, 1)                          /* 1 automatic, 0 always the default encoding; "dido encode" */ \
    X(setting, int, communication_interval, 3)               /* seconds between a task's looks and reports; "dido commtime" */ \
    X(setting, int, giveuptime, 0)                           /* seconds the parent waits for tasks, 0 none; "dido timeout" */ \
    X(state, int, mydadid, -1)                               /* the parent's task id (tasks) */ \
    /* --- a task: its place, its run and what it returns --- */ \
    X(state, int, no_further_ado, 0)                         /* quit without sending results */ \
    X(state, int, slave_in_error, 0)                         /* an error happened; the run ends as "ERROR" */ \
    X(state, int, calling_from_cmd_loop, 0)                  /* the task's command-end hook is running */ \
    X(state, int, slave_on_ptbr, 0)                          /* the task takes part in parallel TBR */ \
    X(state, int, plevel, 0)                                 /* depth among jobs: 0 the master */ \
    X(state, int, myslavenum, 0)                             /* this task's number in its job */ \
    A(state, int, list_of_slavenums, [MAXSLAVELEVELS + 1], {}) /* own number, then the ancestors' */ \
    X(state, int, slave_initial_nt, 0)                       /* taxa received from the parent */ \
    X(state, int, received_all_data, 0)                      /* tags 1 and 7 are read */ \
    X(state, int, num_psisters, 0)                           /* tasks of the job this task belongs to */ \
    X(state, int*, psister_ids, nullptr)                     /* their ids (system allocator) */ \
    X(state, double, redscore_diff, 0)                       /* sector tasks: reduced to whole score */ \
    X(state, double, psect_initial_score, 0)                 /* sector tasks: score of the sector as sent */ \
    X(state, int, report_to_dad, 0)                          /* status reports on (words 7, 8) */ \
    X(state, int, already_reported_end, 0)                   /* the report announcing the end has gone */ \
    X(state, int, skip_queries, 0)                           /* the parent collects the results (word 5) */ \
    X(state, int, run_is_finished, 0)                        /* the instructions have ended */ \
    X(state, int, interrupted_wait, 0)                       /* flag 0x10: waits for own jobs end */ \
    X(state, int, interrupted_calc, 0)                       /* flag 0x40: every further word is dropped */ \
    X(state, int, returntrees, 1)                            /* "return": trees sent */ \
    X(state, int, returntxt, 0)                              /* "return": display buffer sent; any error sets it */ \
    X(state, int, returntgroups, 0)                          /* "return": tree groups sent */ \
    X(state, int, returnaval, 0)                             /* "return": a value sent */ \
    X(state, double, valreturnval, 0)                        /* "return": the value sent */ \
    X(state, int, send_polytomized_tree_back, -1)            /* sector tasks: 1 polytree, 0 not, -1 unset */ \
    X(state, double, best_score_in_all_run, -1.0)            /* best score written in the run */ \
    X(state, int, numreps_in_all_run, 0)                     /* replications of finished searches in the run */ \
    X(state, uint32_t, global_bigrearrangs, 0)               /* rearrangements of finished searches: billions */ \
    X(state, uint32_t, global_numrearrangs, 0)               /* and the rest */ \
    X(state, int, reps_from_slaves, 0)                       /* totals of own jobs while monitoring them */ \
    X(state, int, trees_from_slaves, 0)                      /* and the trees they hold */ \
    X(state, int, have_user_defined_cmdname, 0)              /* "dido cmdname" */ \
    A(state, char, user_defined_cmdname, [100], {})          /* the command name status reports show */ \
    /* --- hosts --- */ \
    X(state, int, numhosts, -1)                              /* hosts of the virtual machine; -1 outside the mode */ \
    X(state, int, narchs, -1)                                /* architectures among them */ \
    X(state, pvm_host_rec*, hostsinfo, nullptr)              /* host table, this process's order (system allocator) */ \
    X(state, int, masterhostnum, 0)                          /* the master's host in the host table */ \
    A(state, char, mastername, [64], {})                     /* the master's host */ \
    X(data, uint32_t, hostgroupdef, 0)                       /* defined host groups */ \
    X(state, char**, cluhosnams, nullptr)                    /* host names when the groups were made (system allocator) */ \
    X(state, int, hostgroup_count_was, -1)                   /* hosts before the table was read anew; -1 none */ \
    X(state, int, hostgroups_received, -1)                   /* hosts named with the groups a task received; -1 none */ \
    /* --- the job table --- */ \
    X(state, parallel_job_rec*, joblist, nullptr)            /* MAXJOBS records (system allocator, never freed) */ \
    X(state, int, jobsdone, 0)                               /* job numbers handed out; "dido reset" */ \
    X(state, parallel_job_rec*, curjob, nullptr)             /* the job spawned last */ \
    X(setting, int64_t, user_ramis, 0)                       /* MB the tasks use, 0 computed; "dido setram" */ \
    X(setting, int, mnemonic, 0)                             /* "dido mnemonic" */ \
    X(state, char*, macrambackto, nullptr)                   /* instructions copied to scripting memory */ \
    X(state, int, must_reset_from_background, 0)             /* a stop file asked "dido" to interrupt */ \
    /* --- the job being spawned --- */ \
    A(state, char, tmpjobname, [JOBNAMESIZE], {})            /* name of the job being spawned */ \
    X(state, int, numjobs, -1)                               /* tasks to spawn */ \
    X(state, uint64_t, ramneeded, 0)                         /* arena of each task in bytes */ \
    X(state, slave_ram, user_ram, ram_estimated)             /* how the spawn set the tasks' arena */ \
    X(state, int, use_disk_data, 0)                          /* tasks read the matrix from a disk copy */ \
    X(state, int, select_sectors, 0)                         /* sector kind of the job: 0 none, else an ss_kind */ \
    X(state, int, sector_value, 0)                           /* random sectors: size; exclusive: chunks; diameter: 1 */ \
    X(state, int, sectorlist_given, 0)                       /* exclusive sectors: only the listed ones are launched */ \
    A(state, unsigned char, sectorlist, [65], {})            /* per chunk, launched (with a list) */ \
    X(state, int, original_numjobs, 0)                       /* chunks cut when a list is given */ \
    X(state, int, dido_dss_center, 0)                        /* diameter sector: centre node and branches */ \
    X(state, int, dido_dss_diameter, 0)                      /* (the two numbers given) */ \
    X(state, int, num_sects_to_send, 0)                      /* progress of the sending of sectors */ \
    X(state, int, num_sects_sent, 0)                         /* (sectors to send, sectors sent) */ \
    X(state, int, do_pswap, 0)                               /* parallel TBR mode (0 none) */ \
    X(state, int, tree_to_pswap, 0)                          /* parallel TBR: the tree the tasks swap */ \
    X(state, int, wipeslavetrees, 0)                         /* tasks delete the trees they hold first */ \
    X(state, int, numtreesels, 0)                            /* tree selections; -1 no trees */ \
    A(state, int, numtreesinsel, [MAXTREESELS], {})          /* trees from each selection; -1 an equal share */ \
    X(state, unsigned char*, srctrees, nullptr)              /* per tree, bit s: in selection s (arena) */ \
    X(state, int, first_tree_read, 0)                        /* first tree of the first selection */ \
    X(state, int, treepoolzero, 0)                           /* trees in the first selection */ \
    X(state, int, distribute_tree_groups, 0)                 /* "trees *" */ \
    X(state, int, slaves_get_treegroups, 1)                  /* trees travel with their groups */ \
    X(state, int*, numtreesintask, nullptr)                  /* trees for each task (arena) */ \
    X(state, int**, treesintask, nullptr)                    /* their numbers (arena) */ \
    X(state, char*, parallel_insts, nullptr)                 /* instructions of the job being spawned */ \
    X(state, int, againing, 0)                               /* "again" is reading its instructions */ \
    /* --- collecting results --- */ \
    X(state, int, numtasks_received, 0)                      /* tasks whose results arrived, last "get" */ \
    X(state, double*, pexit, nullptr)                        /* per task the value returned (system allocator) */ \
    X(state, int, waitsuccess, 0)                            /* the last wait ended as it should */ \
    X(state, short*, thebasetree, nullptr)                   /* sector results: the tree the sector was cut from (system allocator) */ \
    X(state, short*, thenutree, nullptr)                     /* the tree a sector task sent back (system allocator) */ \
    X(state, short*, thecombtree, nullptr)                   /* the results of all sectors combined (system allocator) */ \
    A(data, char, dirfilename, [2048], {})                   /* directory of the disk copy of the data */

VUK_STATE_BLOCK(PARALLEL_STATE, parallel)
