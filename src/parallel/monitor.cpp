// "dido wait" and "dido gwait": the monitor of running jobs. It turns the
// tasks' status reports on, keeps one record per task of what they report
// (read by the parallel-mode expressions while it runs), draws the table of
// all tasks every few seconds with keys to scroll it, and ends when every task
// has finished, when a condition holds, after a time-out or at the user's
// request. A task that stops reporting is asked for after 8 silent rounds and
// counted as finished once it is gone, so that no wait hangs on a dead task.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "script/expr.h"
#include "script/reader.h"
#include "script/script_state.h"
#include "search/pack/pack_state.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/cmdfiles.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/trees_state.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

// Watches running tasks in rounds. monitor_status reads the arguments, gives the chosen jobs their
// arrays of records, then loops: background files, keys, table and pause, reports, and the tests
// that end the wait. The arrays are indexed by a job's position in joblist, not by its job number,
// and hold one record more than the job has tasks, for the totals. collect_reports writes the
// figures and the table code only reads them. The keys move a scroll position that outlives a
// single drawing and is reset when a new wait begins.
task_monitor_rec* moni_tata[MAXJOBS] = {};
int moni_tasksleft[MAXJOBS] = {};

// linestodo counts the table's lines with the totals lines but without the heading; firslineout is
// the first of them shown on the screen. forcstat is 1 only while the closing table is written.
static int linestodo = 0, firslineout = 0, forcstat = 0;
// Start of the current interval between two timed records of the table.
static double nitmon = 0;

// The text lives in one static buffer, so the next call overwrites it. A start time ahead of the
// clock gives 0:00:00, and the cap of 99999999 seconds gives 27777:46:39, which still fits the
// buffer.
const char* jobtimestring(const parallel_job_rec& job)
{
    static char text[15];
    long secs = static_cast<long>(time(nullptr)) - static_cast<long>(job.start);
    if (secs < 0) secs = 0;
    if (secs > 99999999L) secs = 99999999L;
    snprintf(text, sizeof text, "%i:%02i:%02i", static_cast<int>(secs / 3600 % 100000), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return text;
}

// The keys that follow an ESC without waiting, mapped by the sum of their bytes.
enum monitor_key { key_none = 0, key_esc = 27, key_up = 1000, key_down, key_pgdown, key_pgup, key_home, key_end };

// The caller has already taken the ESC. The bytes behind it are added up, so ESC O A gives 79 + 65
// = 144, the up key. Nothing behind it means a bare ESC. An unknown sequence is swallowed whole,
// so that its letters are not taken for commands.
static int get_special_keys()
{
    int sum = 0;
    while (kbhit()) sum += static_cast<unsigned char>(getdach());
    switch (sum) {
    case 0: return key_esc;
    case 144: return key_up;
    case 145: return key_down;
    case 271: return key_pgdown;
    case 270: return key_pgup;
    case 266: return key_home;
    case 269: return key_end;
    default: return key_none;
    }
}

static void insistset()
{
    if (inbground) return;
    set_getkey(1);
}

// The rearrangements of a record as text with thousands separators.
static const char* rearrangs_text(const task_monitor_rec& r)
{
    // give_numrearrangs takes no argument, so the record's numbers stand in the globals during the
    // call and the old values return afterwards. In a task those globals hold the totals that
    // collect_reports stored.
    keep_setting<int64_t> big(bigrearrangs, static_cast<int64_t>(r.rearrangs_hi));
    keep_setting<int64_t> small(numrearrangs, static_cast<int64_t>(r.rearrangs_lo));
    return give_numrearrangs();
}

// One line of the table, into text (without its end): the job and task (or
// the job's time on the totals line), the command, then the counts.
static std::string table_line(const parallel_job_rec& job, int t)
{
    // The job must be an element of joblist itself, not a copy, because its address gives the
    // index.
    const task_monitor_rec& r = moni_tata[&job - joblist][t];
    std::string line;
    const char* status = " ";
    if (t == job.tasks) {
        line = pfmt("%-10s    Totals:     ", jobtimestring(job));
        line += pfmt(" %9s ", " ");
    } else {
        if (r.host >= 0) line = pfmt("%-9s %2i/%-2i", job.name, t, r.host);
        else line = pfmt("%-9s %2i/? ", job.name, t);
        // Tested before finished, because a lost task has both marks set and would otherwise show
        // as "done".
        if (!r.alive) status = "dead";
        else if (r.finished) status = "done";
        else status = r.paused ? "paused" : "running";
        line += pfmt(" %9s ", r.command);
    }
    // Both texts are copied before the line is formatted, so a shared buffer used by a later call
    // cannot change them.
    std::string rearr = rearrangs_text(r);
    std::string score = treescoretxt(r.best);
    line += pfmt("%4i %4i %21s %13s %7s", r.trees, r.reps, rearr.c_str(), score.c_str(), status);
    return line;
}

static const char heading[] = "Job     Task/Host Command Trees Repls.         Rearrangs.         Score  Stat";

// Draws the table (to the screen, or through the output layer for a record).
static void draw_table(int njobs, parallel_job_rec** jobs, bool record)
{
    // A record holds the whole table; scrolling and the screen's height limit only the drawing on
    // the terminal.
    if (record) {
        joinem(heading);
        newln();
    } else {
        clear_terminal();
        pscreen(pfmt("%s\n\r", heading));
    }
    int line = 0, shown = 0;
    for (int j = 0; j < njobs; ++j)
        for (int t = 0; t <= jobs[j]->tasks; ++t, ++line) {
            if (record) {
                joinem(table_line(*jobs[j], t));
                newln();
                continue;
            }
            if (line < firslineout) continue;
            // The carriage return makes each further line write the note over itself, so however
            // many lines are left over, they take a single row.
            if (shown >= screen_size - 1) {
                pscreen("\r   ...more...");
                continue;
            }
            pscreen(pfmt("%s\n\r", table_line(*jobs[j], t).c_str()));
            ++shown;
        }
    if (forcstat) fbuf_flush();
}

// Letters work in either case, and the codes of the special keys start at 1000, above any byte, so
// the two cannot be confused. key_none matches no branch and leaves the position alone.
static void handle_key(int key)
{
    if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
    if (key == 'u' || key == key_up) firslineout = firslineout > 0 ? firslineout - 1 : 0;
    else if (key == 'd' || key == key_down) firslineout = firslineout + 1 < linestodo ? firslineout + 1 : linestodo - 1;
    else if (key == 'p' || key == key_pgdown) {
        firslineout += screen_size - 2;
        if (firslineout > linestodo - 2) firslineout = linestodo - 2;
        if (firslineout < 0) firslineout = 0;
    } else if (key == 'o' || key == key_pgup) {
        firslineout -= screen_size - 2;
        if (firslineout < 0) firslineout = 0;
    } else if (key == 'h' || key == key_home) firslineout = 0;
    else if (key == 'e' || key == key_end) firslineout = linestodo - 1;
}

static int read_key()
{
    if (inbground || !kbhit()) return key_none;
    int k = static_cast<unsigned char>(getdach());
    return k == 27 ? get_special_keys() : k;
}

// Returns 0 only for ESC and 1 when the caller should go on with its next round.
int output_pstatus_and_sleep(int njobs, parallel_job_rec** jobs, int key)
{
    bool record = forcstat || (xreport_status_time && lapsed(nitmon) >= xreport_status_time);
    if (record && !forcstat) timeset(&nitmon);
    if (!report_status && !record) {
        if (xreport_status_time) return 1;
        sleep(static_cast<unsigned>(communication_interval));
        return 1;
    }
    double mark;
    // Set once, outside the loop, so that redrawing for a key does not lengthen the pause: all
    // passes together share one communication_interval.
    timeset(&mark);
    for (;;) {
        if (key == key_esc) {
            if (!inbground) pscreen("\n\r");
            return 0;
        }
        handle_key(key);
        key = key_none;
        draw_table(njobs, jobs, record);
        // Only the first pass may write the record; a redraw after a key goes to the screen.
        record = false;
        // The closing table needs no pause after it.
        if (forcstat) {
            fbuf_flush();
            return 1;
        }
        if (!report_status) {
            sleep(static_cast<unsigned>(communication_interval));
            return 1;
        }
        // With an interval of 0 the polling loop below would end at once and the rounds would run
        // without rest, so one second is slept instead.
        if (!communication_interval) {
            sleep(1);
            return 1;
        }
        // Keys are looked for every tenth of a second. One that arrives leaves this loop and is
        // handled at the top of the outer one, which redraws the table at once.
        while (lapsed(mark) < communication_interval) {
            usleep(100000);
            insistset();
            key = read_key();
            if (key != key_none) break;
        }
        if (key == key_none) return 1;
    }
}

// --- the monitor ------------------------------------------------------------------------------

static std::string condition_text;

// "( ... )" read raw, single-quoted expressions replaced by their values now.
static void read_monitor_condition()
{
    // The caller has made sure that the next character is "(", so depth is 1 after the first pass
    // and the matching ")" ends the reading. Both parentheses stay in the text.
    condition_text.clear();
    int depth = 0, prev = ' ';
    keep_setting<int> reading(reading_parallel_insts, 1);
    for (;;) {
        bool quoted;
        int c = instruction_char("P-VUK: unbalanced parentheses in the condition of \"wait\"", quoted);
        bool blank = !quoted && static_cast<unsigned char>(c) <= ' ';
        // A run of blanks, line ends included, becomes one space: "( a   > 3 )" is kept as "( a >
        // 3 )". Characters of a quoted value are kept as they are and count neither as blanks nor
        // as parentheses.
        if (!(blank && static_cast<unsigned char>(prev) <= ' ')) condition_text += static_cast<char>(blank ? ' ' : c);
        prev = quoted ? 'x' : c;
        if (condition_text.size() > 8000) errmsg("P-VUK: condition is too long (max.: 8000 characters)");
        if (!quoted && c == '(') ++depth;
        if (!quoted && c == ')' && --depth <= 0) break;
    }
}

// The text is evaluated anew at each call, so its unquoted parts follow the tasks' progress. The
// value is cut to an integer first: 0.5 counts as false.
static bool condition_holds()
{
    auto_local_parser(condition_text.c_str());
    return static_cast<int>(expresval_closing_tmp()) != 0;
}

// Reads every waiting report of job j and updates its records and totals;
// returns the tasks still running.
static int collect_reports(int slot)
{
    parallel_job_rec& job = joblist[slot];
    task_monitor_rec* recs = moni_tata[slot];
    task_monitor_rec& tot = recs[job.tasks];
    // The totals are built from nothing in each round, since the records hold running figures and
    // adding to the old totals would count them twice.
    tot.reps = tot.trees = 0;
    tot.rearrangs_hi = tot.rearrangs_lo = 0;
    tot.best = -1.0;
    tot.tag = 0;
    int running = job.tasks;
    for (int k = 0; k < job.tasks; ++k) {
        task_monitor_rec& r = recs[k];
        int tid = job.tids[k];
        // Tried again each round until a host is found; the index in the host table is preferred
        // to the transport's own answer. Any failure is stored as -1, which the table shows as
        // "?".
        if (r.host < 0) {
            int h = host_of_task(tid);
            r.host = h >= 0 ? h : pvm_transport->tidtohost(tid);
            if (r.host < 0) r.host = -1;
        }
        bool reported = false;
        // Takes all waiting reports, not just one, so that the record ends up with the newest and
        // no backlog builds up.
        while (r.alive && pvm_transport->probe(tid, tag_status) > 0) {
            pvm_transport->recv(tid, tag_status);
            msg_in in;
            try {
                unpack_status_report(in, r);
            } catch (bad_message&) {
                // The message is already received, so skipping it moves on to the next one. It
                // does not count as a sign of life.
                continue;
            }
            reported = true;
            // An error in a task's own subtask makes this task return its text as well, so the
            // message can travel up to the parent.
            if (iamslave && !strcmp(r.command, "ERROR")) set_parallel_return_to_txt();
            if (r.best >= 0) set_inc_values_parallel(r.best);
        }
        if (reported) r.silent_rounds = 0;
        else if (r.alive && !r.finished && ++r.silent_rounds >= 8) {
            // Cleared before asking, so a task that is alive but silent is asked for again only
            // after 8 more rounds. With the default interval of 3 seconds that is about 24
            // seconds.
            r.silent_rounds = 0;
            int s = pvm_transport->pstat(tid);
            // This 0 does not mean that all tasks finished: monitor_status looks at numhosts
            // before it uses the count.
            if (s == pvm_sys_err && daemon_lost()) return 0;
            if (s != 0) {
                r.alive = 0;
                r.finished = 1;
            }
        }
        if (!r.alive || r.finished) --running;
        // The last figures of finished and lost tasks stay in the totals.
        tot.reps += r.reps;
        tot.trees += r.trees;
        tot.tag += r.tag;
        tot.rearrangs_hi += r.rearrangs_hi;
        tot.rearrangs_lo += r.rearrangs_lo;
        // Carries whole billions into the upper part: 700,000,000 + 600,000,000 leaves 300,000,000
        // here and adds 1 to rearrangs_hi.
        while (tot.rearrangs_lo > 999999999ull) {
            tot.rearrangs_lo -= 1000000000ull;
            ++tot.rearrangs_hi;
        }
        if (r.best > 0 && (tot.best < 0 || r.best < tot.best)) tot.best = r.best;
    }
    moni_tasksleft[slot] = running;
    if (iamslave) {
        trees_from_slaves = tot.trees;
        reps_from_slaves = tot.reps;
        bigrearrangs = static_cast<int64_t>(tot.rearrangs_hi);
        numrearrangs = static_cast<int64_t>(tot.rearrangs_lo);
    }
    return running;
}

// How the wait ended.
enum wait_end { end_normal, end_timeout };

// Lets files in the working directory steer a background session, which reads no keys. They are
// looked for at most every 10 seconds, the first time at once because last_look starts at 0. True
// means that the wait must end.
static bool background_files(double& last_look)
{
    if (!inbground || iamslave) return false;
    if (last_look && lapsed(last_look) < 10) return false;
    timeset(&last_look);
    char name[40];
    snprintf(name, sizeof name, "stop_vuk_%i", my_linux_ID);
    if (!access(name, F_OK)) {
        if (will_not_reset_from_background()) {
            std::string rm = pfmt("rm -f stop_vuk_%i", my_linux_ID);
            if (system(rm.c_str())) {
            }
        } else {
            must_reset_from_background = 1;
        }
        return true;
    }
    snprintf(name, sizeof name, "pause_vuk_%i", my_linux_ID);
    if (!access(name, F_OK)) {
        // The monitor itself stands still until the pause file is gone, so no reports are
        // collected meanwhile.
        stop_parallel_jobs_now(1, cw_pause);
        while (!access(name, F_OK)) sleep(3);
        stop_parallel_jobs_now(1, cw_resume);
    }
    return false;
}

// Without "[" nothing is consumed and 0 means no limit. "[30]" gives 30 seconds, while "[0]" is an
// error.
int read_wait_timeout()
{
    if (peep() != '[') return 0;
    gtnb();
    int limit = imacnu();
    if (limit < 1) errmsg("P-VUK: timeout for \"wait\" must be > 0");
    if (gtnb() != ']') errmsg("P-VUK: expected closing brackets for wait timeout");
    return limit;
}

void monitor_status(int get)
{
    if (!jobsdone || !joblist) errmsg("P-VUK: no parallel job is running");
    waitsuccess = 0;
    double began;
    timeset(&began);
    int timeout = read_wait_timeout();
    // The limit counts from here, after the number has been read.
    timeset(&began);
    bool have_condition = false;
    if (peep() == '(') {
        gtnb();
        ungtch();
        read_monitor_condition();
        have_condition = true;
    }
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(jobsdone + 1));
    int chosen = read_job_scope(flags);
    parallel_job_rec** jobs = zlo_alloc<parallel_job_rec*>(MAXJOBS + 1);
    int njobs = 0;
    // Without a scope every active job is taken. Numbers of jobs that no longer exist give null
    // and are passed over.
    for (int n = 0; n < jobsdone; ++n)
        if ((!chosen || flags[n] > 0) && job_of_number(n)) jobs[njobs++] = job_of_number(n);
    if (!njobs) errmsg("P-VUK: no jobs to monitor!");
    linestodo = firslineout = 0;
    // Drops the pointers left by an earlier wait, so that only jobs of this one have records.
    for (int s = 0; s < MAXJOBS; ++s) moni_tata[s] = nullptr;
    for (int j = 0; j < njobs; ++j) {
        linestodo += jobs[j]->tasks + 1;
        int slot = static_cast<int>(jobs[j] - joblist);
        task_monitor_rec* recs = zlo_alloc<task_monitor_rec>(static_cast<uint32_t>(jobs[j]->tasks + 1));
        for (int t = 0; t <= jobs[j]->tasks; ++t) {
            strcpy(recs[t].command, "(none)");
            recs[t].host = -1;
            recs[t].best = -1.0;
            // collect_reports takes messages only from tasks marked alive, so this must be set
            // before the first round.
            recs[t].alive = 1;
        }
        moni_tata[slot] = recs;
        moni_tasksleft[slot] = jobs[j]->tasks;
    }
    timeset(&nitmon);
    keep_setting<unsigned char> reports(macroreport, 0);
    unsigned char was_breakable = breakable;
    keep_setting<unsigned char> breaks(breakable);
    keep_setting<int> recall(recall_commands, 1);
    keep_setting<unsigned char> progress(report_status);
    keep_setting<int64_t> big(bigrearrangs, 0);
    keep_setting<int64_t> small(numrearrangs, 0);
    monitoring = 1;
    reps_from_slaves = trees_from_slaves = 0;
    // Tasks send status reports only between this word and cw_reports_off, which leave sends on
    // the error path too.
    for (int j = 0; j < njobs; ++j) send_control_word(jobs[j]->tids, jobs[j]->tasks, cw_reports_on);
    insistset();
    // Undoes what the wait switched on. The closing table is written only after a normal end; a
    // time-out, a stop file or an error skips it.
    auto leave = [&](bool normal) {
        if (normal) {
            forcstat = 1;
            output_pstatus_and_sleep(njobs, jobs, key_none);
            forcstat = 0;
        }
        if (!inbground) set_getkey(0);
        for (int j = 0; j < njobs; ++j) send_control_word(jobs[j]->tids, jobs[j]->tasks, cw_reports_off);
        // After a plain "wait" with mnemonic on, 2 marks that the records may still be read.
        monitoring = mnemonic && !get ? 2 : 0;
    };
    wait_end how = end_normal;
    // Remembers that the mode was open at the start, so that numhosts falling below 1 later can be
    // recognised as its loss.
    bool in_mode = numhosts > 0;
    double file_look = 0;
    int key = key_none;
    try {
        for (int round = 0;; ++round) {
            if (background_files(file_look)) {
                how = end_timeout;
                break;
            }
            if (was_breakable) {
                int k = read_key();
                if (k == key_esc) break;
                if (k != key_none) key = k;
                if (iamslave && master_kills_me()) break;
            }
            if (autosave_results) autosave_the_results();
            // Round 0 skips the table and the pause: reports are collected once first, and jobs
            // that have already finished end the wait without delay.
            if (round && !output_pstatus_and_sleep(njobs, jobs, key)) {
                how = end_timeout;
                break;
            }
            key = key_none;
            int running = 0;
            for (int j = 0; j < njobs && !(in_mode && numhosts < 1); ++j)
                running += collect_reports(static_cast<int>(jobs[j] - joblist));
            if (in_mode && numhosts < 1) break; // the daemon stopped, and the tasks with it
            // Comes before the two successful ends, so a limit reached in the same round wins and
            // waitsuccess stays 0.
            if (timeout && lapsed(began) >= timeout) {
                how = end_timeout;
                break;
            }
            // Evaluated only while some task runs. Once all have finished, the wait succeeds below
            // even if the condition never held.
            if (have_condition && running && condition_holds()) {
                waitsuccess = 1;
                spewem("P-VUK: wait: condition is fulfilled");
                break;
            }
            if (!running) {
                waitsuccess = 1;
                spewem("P-VUK: wait: all jobs monitored finished running");
                break;
            }
        }
    } catch (...) {
        // Without this a failing condition or an interrupt would leave the tasks reporting to a
        // monitor that is gone.
        leave(false);
        throw;
    }
    leave(how == end_normal);
    // "gwait" collects after a time-out as well; only an exception skips it.
    if (get)
        for (int j = 0; j < njobs; ++j) get_results_from_job(*jobs[j], 1, 0);
    win_autoreset();
}
