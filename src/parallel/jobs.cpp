// The command "dido": the dispatch of its options, the settings it keeps, the
// job table and its report, jumps of tasks to tags, control words to whole
// jobs, and entering and leaving the parallel mode. Spawning, hosts, the
// messages and the collection of results live in the files beside this one.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "script/expr.h"
#include "script/macro.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Carries out one "dido" command per call of parallelcom: it reads the option word, refreshes the
// host table for options that need the virtual machine, and runs the first matching row of a table
// of handlers. Handlers read the rest of the command line themselves and share joblist, where a
// job has both a slot index and a job number that need not agree. Tasks are steered by control
// words sent as messages. A negative numhosts marks the parallel mode as closed, and both ways of
// leaving it, with and without a live daemon, end by setting it.
static bool isptoption(const char* keyword) { return !brevcomp(cmdname, keyword); }

// All calls write into the same buffer, so a result must be used or copied before the next call.
// Longer text is cut to the buffer's size.
const char* pfmt(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(aprinbuf, sizeof aprinbuf, format, ap);
    va_end(ap);
    return aprinbuf;
}

void pscreen(const char* text) { screen_write(text, strlen(text)); }

// --- the job table ---------------------------------------------------------------------------

// The job table once per process; the host groups and the trees of sector
// results with every data set. All of it comes from the system allocator, so
// the arena holds the same with the parallel mode as without it.
template <class T> static T* grown(T* block, size_t count)
{
    // A count of 0 is raised to 1, because realloc to size 0 may free the block and return null.
    T* p = static_cast<T*>(realloc(block, sizeof(T) * (count ? count : 1)));
    if (!p) errmsg("P-VUK: cannot allocate the tables of the parallel mode");
    // Clears the whole block, not just the added part, so growing a table also drops its old
    // contents.
    memset(static_cast<void*>(p), 0, sizeof(T) * (count ? count : 1));
    return p;
}

// The blocks are owned here, not by the state variables that point into them:
// a reset of the program state (between the runs of a fuzz harness or of unit
// tests) sets those variables back to null, and the next data set grows the
// same blocks again instead of losing them.
static parallel_job_rec* job_table = nullptr;
static short* base_tree = nullptr;
static short* received_tree = nullptr;
static short* combined_tree = nullptr;
static char* hostgroup_names = nullptr;   // 32 names of Namesize bytes
static char** hostgroup_slots = nullptr;  // the 32 names
// One word of 32 bits per host, bit g standing for group g.
static uint32_t* hostgroup_bits = nullptr;
static char* host_names = nullptr;        // MAXHOSTGROUPHOSTS names of Namesize bytes
static char** host_slots = nullptr;       // the MAXHOSTGROUPHOSTS names

void set_parallel_mem()
{
    // the data set of a sector (user instructions, a sector being sent) is
    // not a new data set of the parallel mode: its tables stay the whole data's
    if (ss_recurse_level) return;
    // Only a null joblist is set up, so running jobs outlive a new data set, while the tables
    // below start empty each time.
    if (!joblist) joblist = job_table = grown(job_table, MAXJOBS);
    // At least one node, so the trees are valid blocks even before there are data.
    size_t nodes = static_cast<size_t>(nodz > 0 ? nodz : 1);
    thebasetree = base_tree = grown(base_tree, nodes);
    thenutree = received_tree = grown(received_tree, nodes);
    thecombtree = combined_tree = grown(combined_tree, nodes);
    size_t size = static_cast<size_t>(Namesize);
    // The names lie in one block, group 3 at offset 3 * Namesize. Growing may move the block, so
    // the 32 pointers are set again every time.
    hostgroup_names = grown(hostgroup_names, 32 * size);
    hostgroupname = hostgroup_slots = grown(hostgroup_slots, 32);
    for (int g = 0; g < 32; ++g) {
        hostgroupname[g] = hostgroup_names + g * size;
        snprintf(hostgroupname[g], size, "Group_%i", g);
    }
    hostgroup = hostgroup_bits = grown(hostgroup_bits, MAXHOSTGROUPHOSTS);
    // The membership words were just cleared, so the definitions go with them. chk_hostgroups then
    // finds no groups to carry over and only saves the host names.
    hostgroupdef = 0;
    host_names = grown(host_names, MAXHOSTGROUPHOSTS * size);
    cluhosnams = host_slots = grown(host_slots, MAXHOSTGROUPHOSTS);
    for (int h = 0; h < MAXHOSTGROUPHOSTS; ++h) cluhosnams[h] = host_names + h * size;
    dirfilename[0] = 0;
}

// Each pointer is set to null after it is freed, so a second call does nothing.
void release_parallel_buffers()
{
    free(input_from_master);
    input_from_master = nullptr;
    free(psister_ids);
    psister_ids = nullptr;
    free(pexit);
    pexit = nullptr;
}

// Looks among active jobs only and returns null for a number that has ended, was not given out, or
// when there is no table yet.
parallel_job_rec* job_of_number(int number)
{
    if (!joblist) return nullptr;
    for (int j = 0; j < MAXJOBS; ++j)
        if (joblist[j].active && joblist[j].number == number) return &joblist[j];
    return nullptr;
}

static bool any_job_active()
{
    if (!joblist) return false;
    for (int j = 0; j < MAXJOBS; ++j)
        if (joblist[j].active) return true;
    return false;
}

// Returns the slot in joblist, not the job's number; an unknown job ends in an error, so the
// result can index the table directly.
int get_a_job_num()
{
    if (!joblist) errmsg("P-VUK: no parallel job is running");
    int c = peep();
    if (isdigit(c)) {
        int n = gtnu();
        for (int j = 0; j < MAXJOBS; ++j)
            if (joblist[j].active && joblist[j].number == n) return j;
        errmsg("P-VUK: job", intvert(n), "is not active");
    }
    // a name runs up to a blank or ']' (left unread); ';', '=' and '/' end it too
    gtnb();
    ungtch();
    std::string name;
    for (int ch = gtch(); ch > ' ' && ch != ']' && ch != ';' && ch != '=' && ch != '/'; ch = gtch()) {
        // One place of JOBNAMESIZE is kept for the ending zero.
        if (name.size() >= JOBNAMESIZE - 1) errmsg("P-VUK: job names have at most", intvert(JOBNAMESIZE - 1), "characters");
        name += static_cast<char>(ch);
    }
    ungtch();
    if (name.empty()) errmsg("P-VUK: expected a job name or number");
    // The typed name may be shortened; if several active jobs fit, the one in the lowest slot is
    // taken.
    for (int j = 0; j < MAXJOBS; ++j)
        if (joblist[j].active && joblist[j].number < jobsdone && !brevcomp(name.c_str(), joblist[j].name)) return j;
    errmsg("P-VUK: no active job named", name);
}

// The flags are indexed by job number, not by slot, and need jobsdone + 1 entries. Returns how
// many jobs were chosen.
int read_job_scope(signed char* flags)
{
    // Zeroed, so numbers of jobs that have ended keep a null name: with jobs 0 and 2 active of
    // three, entry 1 is null.
    char** names = zlo_alloc<char*>(static_cast<uint32_t>(jobsdone + 1));
    for (int n = 0; n < jobsdone; ++n)
        if (parallel_job_rec* job = job_of_number(n)) names[n] = job->name;
    for (int n = 0; n <= jobsdone; ++n) flags[n] = 0;
    if (!jobsdone) return 0;
    read_scope(flags, 0, jobsdone, "active job", names);
    int count = 0;
    for (int n = 0; n < jobsdone; ++n)
        if (flags[n] > 0) ++count;
    return count;
}

// --- control words ---------------------------------------------------------------------------

void send_control_word(const int* tids, int count, int word)
{
    // initsend clears the send buffer, so it must come before packing, and the packing before
    // mcast.
    pvm_transport->initsend(EncodType);
    pk_int(word);
    pvm_transport->mcast(tids, count, tag_control);
}

void kill_job_tasks(parallel_job_rec& job)
{
    // A status of 0 means the task still runs; others are skipped, as there is nothing left to
    // end.
    for (int k = 0; k < job.tasks; ++k)
        if (pvm_transport->pstat(job.tids[k]) == 0) pvm_transport->kill(job.tids[k]);
}

// Sends one control word to whole jobs or to chosen tasks ("kill", "stop",
// "halt", "pause", "resume"); with all, to every active job, quietly. A killed
// job's tasks are also ended at once, so that none outlives its record.
void stop_parallel_jobs_now(int all, int word)
{
    // With no job table there is nothing to stop, so the quiet form just returns; a typed command
    // gets an error.
    if (!joblist) {
        if (all) return;
        errmsg("P-VUK: no parallel job is running");
    }
    if (!all && !jobsdone) errmsg("P-VUK: no parallel job is running");
    int count = 0;
    bool tasks_named = false;
    if (!all) {
        bool flags_given = false;
        // Only "stop" takes options in brackets. Their flags are added up and sent in place of the
        // plain control word.
        if ((word == cw_stop) && peep() == '[') {
            gtnb();
            int sum = 0;
            for (;;) {
                int len = rdfilename();
                if (!len) errmsg("P-VUK: stop: specify options wait, loops, searches, or all");
                if (!strcmp(cmdname, "]")) break;
                if (isptoption("wait")) sum |= cw_flag_wait;
                else if (isptoption("loops")) sum |= cw_flag_loops;
                else if (isptoption("searches")) sum |= cw_flag_searches;
                else if (isptoption("all")) sum |= cw_flag_all;
                else errmsg("P-VUK: unidentified keyword in stop options:", cmdname);
            }
            // Empty brackets are refused, as a sum of 0 would carry no request.
            if (!sum) errmsg("P-VUK: stop: specify options wait, loops, searches, or all");
            word = sum;
            flags_given = true;
        }
        signed char* jobs = zlo_alloc<signed char>(static_cast<uint32_t>(jobsdone + 1));
        int chosen = read_job_scope(jobs);
        // An equals sign after the job limits pause and resume to some of its tasks. That needs
        // exactly one job, since task numbers count within a job.
        if ((word == cw_pause || word == cw_resume) && peep() == '=') {
            gtnb();
            tasks_named = true;
            if (!chosen) return;
            if (chosen > 1) errmsg("Tasks can be specified only for a one job at a time!");
            parallel_job_rec* job = nullptr;
            for (int n = 0; n < jobsdone && !job; ++n)
                if (jobs[n] > 0) job = job_of_number(n);
            if (!job) return;
            signed char* tasks = zlo_alloc<signed char>(static_cast<uint32_t>(job->tasks + 1));
            read_scope(tasks, 0, job->tasks, "task", nullptr);
            int* tids = lo_alloc<int>(static_cast<uint32_t>(job->tasks + 1));
            for (int k = 0; k < job->tasks; ++k)
                if (tasks[k] > 0) tids[count++] = job->tids[k];
            // The job's paused mark stays as it was, because it speaks for the job as a whole.
            send_control_word(tids, count, word);
        } else {
            for (int n = 0; n < jobsdone; ++n) {
                parallel_job_rec* job = jobs[n] > 0 ? job_of_number(n) : nullptr;
                if (!job) continue;
                send_control_word(job->tids, job->tasks, word);
                ++count;
                // The control word has already gone out above; now the tasks are ended and the
                // record is released. Once active is 0 the job lookups pass it over, so the tids
                // must be used before that.
                if (word == cw_kill) {
                    kill_job_tasks(*job);
                    job->active = 0;
                }
                if (word == cw_pause) job->paused = 1;
                if (word == cw_resume) job->paused = 0;
            }
        }
        const char* what = tasks_named ? "tasks" : "jobs";
        // Tested first because word now holds the sum of the flags and no longer names the
        // command.
        if (flags_given) spewem("Sent signal to", intvert(count), "jobs");
        else if (word == cw_kill) spewem("Killed", intvert(count), "jobs");
        else if (word == cw_stop) spewem("Stopped", intvert(count), "jobs");
        else if (word == cw_pause) spewem("Paused", intvert(count), what);
        else if (word == cw_resume) spewem("Resumed", intvert(count), what);
        return;
    }
    // The quiet form goes through the slots directly, without scopes or messages, and releases the
    // records only for a kill.
    for (int j = 0; j < MAXJOBS; ++j) {
        parallel_job_rec& job = joblist[j];
        if (!job.active) continue;
        send_control_word(job.tids, job.tasks, word);
        if (word == cw_kill) {
            kill_job_tasks(job);
            job.active = 0;
        }
    }
}

// --- entering and leaving --------------------------------------------------------------------

void exit_parallel_mode()
{
    if (numhosts < 1) return;
    if (any_job_active()) warnem("closing parallel mode will kill all active jobs");
    // Must come before leave, as the control words and kills travel over the connection that leave
    // closes.
    stop_parallel_jobs_now(1, cw_kill);
    pvm_transport->leave();
    spewem("P-VUK: exitting parallel mode...");
    // The negative count is what enter_parallel_mode and chk_if_parallel take as closed.
    narchs = numhosts = -1;
    notime();
}

// The daemon stopped (halted or killed): every task of its virtual machine
// ended with it, so the jobs are forgotten; the library leaves its dead
// connection, so that the mode can be entered again once a daemon runs. The
// session, its trees and its settings go on.
void lose_parallel_mode()
{
    if (numhosts < 1) return;
    int lost = 0;
    // No control words or kills are sent here, since there is no daemon to carry them; the records
    // are only marked free.
    for (int j = 0; joblist && j < MAXJOBS; ++j)
        if (joblist[j].active) {
            joblist[j].active = 0;
            ++lost;
        }
    pvm_transport->leave();
    narchs = numhosts = -1;
    // a halted daemon ends its tasks, this process among them, with SIGTERM
    // before it goes: that signal is no stop
    if (stop_signalled == SIGTERM) stop_signalled = 0;
    // shown also when it comes while a block's commands run silenced: once
    // the block has ended
    std::string note = "P-VUK: the PVM daemon stopped; the parallel mode is closed";
    // The text from pfmt is copied into the string at once, before its buffer can be reused. One
    // job gives "(1 active job lost)", two give "(2 active jobs lost)".
    if (lost) note += pfmt(" (%i active job%s lost)", lost, lost == 1 ? "" : "s");
    spew_note(note);
}

// Asks for the configuration only to see whether the daemon answers. Only pvm_sys_err counts as
// lost; the mode is then closed here, so a second call returns false.
bool daemon_lost()
{
    if (numhosts < 1) return false;
    pvm_host_rec* hosts = nullptr;
    int nh = 0, na = 0;
    if (pvm_transport->config(&hosts, &nh, &na) != pvm_sys_err) return false;
    lose_parallel_mode();
    return true;
}

void chk_if_parallel(const char* name)
{
    if (numhosts <= 0) errmsg("P-VUK: must enter parallel mode before", name);
}

// Active jobs are refused because read_job_scope and the search by name look only at numbers below
// jobsdone, and would no longer find them once it is 0.
static void restart_numbering()
{
    if (any_job_active()) errmsg("P-VUK: reset: some jobs are active; can't restart!");
    // Makes enter_parallel_mode take the mode as closed, so that it prints its message with the
    // word given here.
    numhosts = -1;
    enter_parallel_mode("Re-setting");
    jobsdone = 0;
}

// --- settings --------------------------------------------------------------------------------

void set_tagnum()
{
    attag = imacnu();
    myp("P-VUK: setting tag = %i\n", attag);
    notime();
}

// The state before the current command. parallelcom sets it ahead of entering the mode, after
// which numhosts could no longer tell.
static bool was_in_parallel_mode = false;

static void commtime_option()
{
    int n = imacnu();
    refuse_words_left();
    // Only a real change is refused: with 5 in force, giving 5 again inside the parallel mode just
    // prints it. A negative number changes nothing.
    if (n >= 0 && n != communication_interval) {
        if (was_in_parallel_mode) errmsg("P-VUK: can't change comm. time once in parallel mode");
        communication_interval = n;
    }
    myp("Communication time: %i secs.\n", communication_interval);
}

static void setram_option()
{
    if (peep() == '-') {
        gtnb();
        refuse_words_left();
        // Zero stands for no user setting and leaves the amount to the master.
        user_ramis = 0;
    } else {
        int n = imacnu();
        refuse_words_left();
        if (n >= 0) user_ramis = n;
    }
    if (user_ramis) myp("P-VUK: slaves will use %lli MB of RAM\n", static_cast<long long>(user_ramis));
    else spewem("P-VUK: master will determine RAM needs for slaves");
}

static void encode_option()
{
    // Without a word the command only reports the encoding in use.
    if (peep() != ';' && rdfilename()) {
        bool raw = isptoption("raw");
        if (!raw && !isptoption("default")) errmsg("P-VUK: expected strings default or raw");
        refuse_words_left();
        // ForceEncode is set along with EncodType because enter_parallel_mode works out EncodType
        // afresh on each call and reads ForceEncode in doing so.
        EncodType = ForceEncode = raw ? encode_raw : encode_default;
    }
    if (EncodType == encode_default) spewem("P-VUK: transmission uses DataDefault (for different architectures)");
    else spewem("P-VUK: transmission uses DataRaw (for a single architecture)");
}

static void timeout_option()
{
    int n = imacnu();
    refuse_words_left();
    // Zero and negative numbers keep the old timeout, which is then shown.
    if (n > 0) giveuptime = n;
    spewem("P-VUK: timeout is", intvert(giveuptime), "secs.");
}

static void catchout(bool on)
{
    // A null stream turns the capture off. A slave prints the message but leaves the transport's
    // setting alone.
    if (!iamslave) pvm_transport->catchout(on ? stderr : nullptr);
    spewem(on ? "Capturing output to stderr from new jobs" : "Not capturing output to stderr from new jobs");
}

static void cmdname_option()
{
    if (peep() == '-') {
        gtnb();
        // Only the flag is cleared; the stored text stays but is not in force.
        have_user_defined_cmdname = 0;
        return;
    }
    size_t n = 0;
    // Takes the raw text up to the semicolon, blanks included. Text beyond the buffer is still
    // read, so that the rest is not left over as further commands.
    for (int c = gtch(); c != ';' && c > 0; c = gtch())
        if (n < sizeof user_defined_cmdname - 1) user_defined_cmdname[n++] = static_cast<char>(c);
    user_defined_cmdname[n] = 0;
    have_user_defined_cmdname = 1;
}

static void handle_mnemonic()
{
    int c = peep();
    if (c == '+') {
        gtnb();
        mnemonic = 1;
    } else if (c == '-') {
        gtnb();
        mnemonic = 0;
        // Monitoring mode 2 is given up together with the remembered values; other modes stay.
        if (monitoring == 2) monitoring = 0;
    } else {
        joinem("P-VUK: ", mnemonic ? "" : "not ", "remembering values from last \"dido wait\"");
        newln();
    }
}

// --- jumps to tags ---------------------------------------------------------------------------

static void gototag(int skip)
{
    int n = imacnu();
    if (n < 0) errmsg("Tag cannot be a negative number");
    parallel_job_rec& job = joblist[get_a_job_num()];
    int* tids = lo_alloc<int>(static_cast<uint32_t>(job.tasks + 1));
    int* numbers = lo_alloc<int>(static_cast<uint32_t>(job.tasks + 1));
    int count = 0;
    bool all = peep() == ';';
    if (all) {
        for (int k = 0; k < job.tasks; ++k) tids[count++] = job.tids[k];
    } else {
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(job.tasks + 1));
        read_scope(flags, 0, job.tasks, "task", nullptr);
        for (int k = 0; k < job.tasks; ++k)
            if (flags[k] > 0) {
                // The task numbers are kept next to the tids, as the message below lists tasks by
                // number within the job.
                numbers[count] = k;
                tids[count++] = job.tids[k];
            }
    }
    // The message holds two integers, the control word and then the tag, and the receiver has to
    // unpack them in that order.
    pvm_transport->initsend(EncodType);
    pk_int(skip ? cw_skipto : cw_goto);
    pk_int(n);
    pvm_transport->mcast(tids, count, tag_control);
    joinem("P-VUK: ", skip ? "skipping to " : "going to ");
    tojoin(pfmt("tag %i in job %s", n, job.name));
    if (all) tojoin(" (all tasks)");
    else {
        tojoin(pfmt(", %i task%s: ", count, count != 1 ? "(s)" : ""));
        for (int i = 0; i < count; ++i) {
            // Starts a new line after every ninth number.
            if (i && i % 9 == 0) newln();
            tojoin(pfmt(i + 1 < count ? "%i, " : "%i", numbers[i]));
        }
    }
    newln();
}

// --- the report of the jobs ------------------------------------------------------------------

int task_status(int tid)
{
    int host = pvm_transport->tidtohost(tid);
    if (host == pvm_bad_param || host < 0) return pvm_sys_err;
    for (int h = 0; h < numhosts; ++h)
        if (hostsinfo[h].tid == host && hostsinfo[h].name[0]) {
            int r = pvm_transport->mstat(hostsinfo[h].name);
            return r ? r : pvm_transport->pstat(tid);
        }
    return pvm_sys_err;
}

static int report_parallel_jobs()
{
    int reported = 0;
    for (int j = 0; joblist && j < MAXJOBS; ++j) {
        parallel_job_rec& job = joblist[j];
        if (!job.active) continue;
        int ok = 0;
        int* status = lo_alloc<int>(static_cast<uint32_t>(job.tasks + 1));
        // All states are fetched first, because the heading shows the number of good tasks before
        // the tasks are listed.
        for (int k = 0; k < job.tasks; ++k)
            if (!(status[k] = task_status(job.tids[k]))) ++ok;
        if (reported++) newln();
        myp("Job %i (%s). %i processes spawned, %i ok", job.number, job.name, job.tasks, ok);
        if (job.paused) tojoin(" (job is paused)");
        myp("\nHosts:\n");
        for (int k = 0; k < job.tasks; ++k) {
            if (k % 4 == 0) newln();
            int h = host_of_task(job.tids[k]);
            char entry[96];
            if (h < 0) snprintf(entry, sizeof entry, "  %3i ????", k);
            else snprintf(entry, sizeof entry, "  %3i %s%c", k, hostsinfo[h].name, status[k] ? '*' : ' ');
            tojoin(pfmt("%-17s", entry));
        }
        newln();
    }
    if (!reported) spewem("No jobs running");
    return reported;
}

// --- speed units -----------------------------------------------------------------------------

int my_speed_units()
{
    double mark;
    timeset(&mark);
    // Being volatile, it keeps the compiler from dropping the loop, which has no other effect.
    volatile long sink = 0;
    for (int n = 1; n <= 40000000; ++n) {
        if (lapsed(mark) > 15.0) return n;
        for (long i = 0; i < 2000L * 3800L; ++i) sink = sink + 1;
    }
    return 40000000;
}

// --- the dispatch ----------------------------------------------------------------------------

struct dido_option {
    const char* word;
    void (*run)();
    bool whole;                           // must be written whole
};

// The order of the rows matters, because the first match wins and most words may be shortened:
// "cl" runs close, not cleansig, and "get" must stand before getbufs. A new row should be checked
// against the short forms of those below it.
static const dido_option options[] = {
    {"status", [] { report_parallel_jobs(); }, false},
    {"close", exit_parallel_mode, false},
    {"get", retrieve_parallel_results, false},
    {"getbufs", retrieve_textbufs, false},
    {"hosts", report_hosts, false},
    {"load", show_loads, false},
    {"hgroup", rd_hostgroups, false},
    {"hpause", [] { pause_tasks_in_host(1); }, false},
    {"hresume", [] { pause_tasks_in_host(0); }, false},
    {"tagset", set_tagnum, false},
    {"goto", [] { gototag(0); }, false},
    {"skipto", [] { gototag(1); }, false},
    {"commtime", commtime_option, false},
    {"cmdname", cmdname_option, true},
    {"again", restart_slave, true},
    {"mnemonic", handle_mnemonic, false},
    {"begin", begin_parallel_job, false},
    {"catchout", [] { catchout(true); }, false},
    {"nocatchout", [] { catchout(false); }, false},
    {"kill", [] { stop_parallel_jobs_now(0, cw_kill); }, false},
    {"stop", [] { stop_parallel_jobs_now(0, cw_stop); }, false},
    {"halt", [] { stop_parallel_jobs_now(0, cw_stop); }, false},
    {"setdata", set_disk_data, false},
    {"cleansig", clean_extra_sigs, false},
    {"spy", spy_trees, false},
    {"pause", [] { stop_parallel_jobs_now(0, cw_pause); }, false},
    {"resume", [] { stop_parallel_jobs_now(0, cw_resume); }, false},
    {"reset", restart_numbering, false},
    {"setram", setram_option, false},
    {"wait", [] { monitor_status(0); }, false},
    {"gwait", [] { monitor_status(1); }, false},
    {"encode", encode_option, false},
    {"timeout", timeout_option, false},
};

void parallelcom()
{
    // Cleared before the option runs and tested after it, so that only a request raised during
    // this command takes effect.
    must_reset_from_background = 0;
    nodaterror("running in parallel");
    was_in_parallel_mode = numhosts > 0;
    if (!rdcmd()) return;
    // These options work without the virtual machine and must not open it; close, for one, would
    // otherwise enter the mode just to leave it.
    if (!(isptoption("close") || isptoption("tagset") || isptoption("commtime") || isptoption("setram") ||
          isptoption("timeout"))) {
        turn_macros_on();
        // Runs for the other options even when the mode is already open, so each command sees the
        // current hosts and a stopped daemon is noticed here.
        enter_parallel_mode("Entering");
        // No text is given because enter_parallel_mode has already shown the reason.
        if (numhosts < 0) errmsg();
    }
    const dido_option* chosen = nullptr;
    for (const dido_option& o : options)
        if (o.whole ? !strcmp(cmdname, o.word) : isptoption(o.word)) {
            chosen = &o;
            break;
        }
    if (!chosen) errmsg("P-VUK: unknown keyword:", cmdname);
    chosen->run();
    if (must_reset_from_background) intrupt(100);
}
