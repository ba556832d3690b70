// The numbers of the parallel mode's protocol: message tags, the control words
// a parent sends its tasks (tag 5) and the query codes they answer. A tag
// names a queue between one sender and one receiver, so one number may carry
// different messages in the two directions.
#pragma once

enum msg_tag : int {
    tag_data = 1,                         // parent to tasks: data and settings
    tag_control = 5,                      // parent to tasks: a control word and its fields
    tag_results = 6,                      // task to parent: its results, once
    tag_start = 7,                        // parent to task: seeds, place, trees (also after "again")
    tag_status = 10,                      // task to parent: status report
    tag_spy_trees = 12,                   // task to parent: its trees, on word 9
    tag_user_var = 13,                    // task to parent: a variable, on word 11
    tag_disk_data = 14,                   // parent to disk-data task
    tag_disk_ack = 15,                    // disk-data task to parent
    tag_text_buffer = 16,                 // task to parent: its display buffer, on query 10
    tag_tag_answer = 17,                  // task to parent: its tag, on query 6 (tag 6 is the results')
    tag_ptbr_move = 21,                   // parallel TBR: sister to leader
    tag_ptbr_accepted = 22,               // parallel TBR: leader to sisters
    tag_cpu_count = 12345,                // "just_numprocs" task to parent
};
// A query's answer travels with the query code as its tag (codes 0 to 9),
// except the tag (code 6), which has a tag of its own.

enum control_word : int {
    cw_stop = 0,
    cw_kill = 1,
    cw_pause = 2,
    cw_resume = 3,
    cw_query = 4,                         // + int query code
    cw_skip_queries = 5,
    cw_results_received = 6,
    cw_reports_on = 7,
    cw_reports_off = 8,
    cw_send_trees = 9,
    cw_set_vars = 10,                     // + int length, the text
    cw_get_var = 11,                      // + int length, reference, int N, N sizes
    cw_flag_wait = 0x10,
    cw_flag_loops = 0x20,
    cw_flag_all = 0x40,
    cw_flag_searches = 0x80,
    cw_goto = 0x100,                      // + int tag
    cw_skipto = 0x101,
    cw_rewind = 0x200,                    // + int length, the instructions
};

enum query_code : int {
    q_trees = 0,
    q_rearrangs = 1,
    q_bestscore = 2,
    q_finished = 4,
    q_replications = 5,
    q_tag = 6,
    q_algorithm = 7,
    q_error = 8,
    q_speed = 9,
    q_text_buffer = 10,
};

// Encodings of the send buffers.
enum { encode_default = 0, encode_raw = 1 };

constexpr int MAXJOBS = 32;               // records of the job table
constexpr int MAXTASKS = 1000;            // tasks of one job
constexpr int MAXHOSTGROUPHOSTS = 1000;   // hosts that host groups reach
constexpr int MAXTREESELS = 8;            // tree selections of one job
constexpr int MAXSLAVELEVELS = 10;        // entries of list_of_slavenums
constexpr int JOBNAMESIZE = 32;
constexpr int STATUS_CMDNAME = 15;        // bytes of the command name in a status report
