// The parallel-mode values of the scripting language: the job table's
// counts, what the last "get" collected, this task's place among the jobs,
// the hosts, the processors of the cluster, and the values asked of the tasks
// (a query: control word 4 with a code, answered with one message). While a
// monitor runs, the values come from its records instead of questions. Every
// wait for an answer backs off, gives up after the give-up time, and stops
// waiting for a task that is gone or has already sent its results, so no
// expression hangs on a dead task.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "shell/arena.h"
#include "shell/input.h"
#include "script/vars.h"
#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

// A job reference that may also name a job already collected: the values of a
// "get" are read after the job has left the table.
static parallel_job_rec& job_arg(bool collected_too)
{
    // Without collected_too the lookup is left to get_a_job_num(). The rest runs for pexstatus,
    // which must also reach jobs that have left the active table.
    if (!collected_too) return joblist[get_a_job_num()];
    if (!joblist) errmsg("P-VUK: no parallel job is running");
    if (isdigit(peep())) {
        int n = gtnu();
        // The number is searched for in the whole table, because a collected job keeps its slot
        // but is no longer active. The first slot with that number and a nonzero task count is
        // taken, and an active one replaces it: if job 3 sits inactive in slot 0 and active in
        // slot 2, slot 2 is returned.
        parallel_job_rec* best = nullptr;
        for (int j = 0; j < MAXJOBS; ++j)
            if (joblist[j].number == n && joblist[j].tasks && (!best || joblist[j].active)) best = &joblist[j];
        if (!best || n >= jobsdone) errmsg("P-VUK: job", intvert(n), "is not active");
        return *best;
    }
    return joblist[get_a_job_num()];
}

// Reads a task number and checks it, so that callers can index job.tids and the monitor records
// with the result: a job of 4 tasks accepts 0 to 3. Like the other readers here, it relies on
// errmsg not returning.
static int task_arg(const parallel_job_rec& job)
{
    int k = gtnu();
    if (k < 0 || k >= job.tasks) errmsg("No task", intvert(k), "in job", job.name);
    return k;
}

static double numtasks_x(const char* name)
{
    chk_if_parallel(name);
    openbra();
    parallel_job_rec& job = job_arg(false);
    matchbra();
    return job.tasks;
}

static double numjobs_x(const char*)
{
    int n = 0;
    // joblist is null until there is a job table; testing it in the loop condition makes the
    // answer 0 then, instead of an error.
    for (int j = 0; joblist && j < MAXJOBS; ++j)
        if (joblist[j].active) ++n;
    return n;
}

static double tasksrecvd_x(const char* name)
{
    chk_if_parallel(name);
    return numtasks_received;
}

static double runtime_x(const char* name)
{
    chk_if_parallel(name);
    openbra();
    parallel_job_rec& job = job_arg(false);
    matchbra();
    // Elapsed wall-clock time in whole seconds; the subtraction is done in 64-bit integers before
    // the conversion to double.
    return static_cast<double>(static_cast<int64_t>(time(nullptr)) - job.start);
}

static double pexstatus_x(const char* name)
{
    chk_if_parallel(name);
    openbra();
    parallel_job_rec& job = job_arg(true);
    int k = task_arg(job);
    matchbra();
    // A null pexit gives 0 for any valid task number.
    return pexit ? pexit[k] : 0.0;
}

// Without brackets, or with [0], gives this task's own number. [n] reads the number recorded for
// level n, which must lie between 1 and plevel and not exceed 9; with plevel 2, [2] is looked up
// and [3] gives -1.
static double slavenum_x(const char*)
{
    if (peep() != '[') return myslavenum;
    gtnb();
    // The closing bracket is consumed before n is judged, so that the -1 and own-number returns
    // also leave the input just after the expression.
    int n = imacnu();
    if (gtnb() != ']') errmsg("Expected closing bracket for \"slavenum\"");
    if (!n) return myslavenum;
    if (n < 1 || n > plevel || n > 9) return -1;
    return list_of_slavenums[n];
}

static double pmode_x(const char*) { return 1; }

static double numhosts_x(const char*)
{
    // With no datatag the transport is asked directly, so reading the value does not enter
    // parallel mode; a transport that cannot be reached counts as 0 hosts.
    if (!datatag) {
        pvm_host_rec* hosts;
        int nh = 0, na = 0;
        if (pvm_transport->mytid() < 0 || pvm_transport->config(&hosts, &nh, &na) < 0) return 0;
        return nh;
    }
    enter_parallel_mode(numhosts < 1 ? "Entering" : nullptr);
    return numhosts;
}

// --- questions to the tasks ------------------------------------------------------------------

// The tag an answer travels with: the query code, except for the tag (code 6),
// whose answer would share its queue with the results (tag 6).
static int answer_tag(int code) { return code == q_tag ? tag_tag_answer : code; }

namespace {

// The clock and back-off of one question. ask_tasks uses a single object for all the tasks it
// asks, so the time limit covers the whole round of answers and not each task separately.
struct query_wait {
    double start;
    // Polls that found nothing, added up over the tasks waited for, so the longer sleeps carry
    // over from one task to the next.
    int empty = 0;
    int limit;
    explicit query_wait(int extra = 0)
    {
        timeset(&start);
        // A limit of 0 means no time limit, and extra is then ignored. With a give-up time of 10
        // and an extra of 15 the limit is 25.
        limit = giveuptime ? giveuptime + extra : 0;
    }
    // Waits for the answer of tid to code; true when it is the receive buffer.
    bool get(int tid, int code)
    {
        int tag = answer_tag(code);
        // For these questions, a results message already waiting from the task ends the wait. The
        // questions about being finished or in error are not in the list, so for them the wait
        // goes on.
        bool results_end = code == q_trees || code == q_rearrangs || code == q_bestscore || code == q_replications ||
                           code == q_algorithm || code == q_speed || code == q_tag;
        for (bool first = true;; first = false) {
            if (have_some_intrupt()) return false;
            // The limit is not applied on the first pass. When an earlier task has used up the
            // time, later tasks still get one probe, and answers that have already arrived are
            // collected instead of dropped.
            if (!first && limit && lapsed(start) > limit) return false;
            // The answer is looked for before the results and the state of the task, so one that
            // has arrived counts even if the task has since finished or gone.
            if (pvm_transport->probe(tid, tag) > 0) {
                pvm_transport->recv(tid, tag);
                return true;
            }
            if (results_end && pvm_transport->probe(tid, tag_results) > 0) return false;
            if (pvm_transport->pstat(tid) != 0) {
                // The task may have answered between the probe above and its exit. A second probe
                // settles it: nothing there means no answer will come, otherwise the loop goes
                // round again to receive it.
                if (pvm_transport->probe(tid, tag) <= 0) return false;
                continue;
            }
            ++empty;
            // Sleeps 0.1 s for the first 20 empty polls, 0.3 s up to the 80th and 1 s from then
            // on, so the slowest rate is reached after about 20 s of waiting (2 + 18).
            usleep(empty <= 20 ? 100000 : empty <= 80 ? 300000 : 1000000);
        }
    }
};

// The value of one answer: an int (unsigned for 6 and 7), the rearrangements
// as one number (code 1), or a score (code 2).
bool read_query_answer(int code, double& v)
{
    // Unpacks the message that query_wait::get has just received, so nothing else may be received
    // in between. A malformed message returns false, which ask_tasks treats like no answer.
    msg_in in;
    try {
        if (code == q_rearrangs) {
            // The high part must be read first, as it comes first in the message. It counts
            // thousands of millions: high 2 and low 5 give 2000000005.
            uint64_t hi = in.get_ulong(), lo = in.get_ulong();
            v = 1e9 * static_cast<double>(hi) + static_cast<double>(lo);
        } else if (code == q_bestscore) {
            v = in.get_double();
        } else if (code == q_tag || code == q_algorithm) {
            // Read as unsigned, so a value with the top bit set stays a large positive number;
            // tagsum_x casts the monitor's tags the same way.
            v = in.get_uint();
        } else {
            v = in.get_int();
        }
    } catch (bad_message&) {
        return false;
    }
    return true;
}

// A negative k sends the same question to the whole job in one multicast. The control word has to
// be packed before the code.
void send_query(const parallel_job_rec& job, int k, int code)
{
    pvm_transport->initsend(EncodType);
    pk_int(cw_query);
    pk_int(code);
    if (k < 0) pvm_transport->mcast(job.tids, job.tasks, tag_control);
    else pvm_transport->send(job.tids[k], tag_control);
}

// Asks task k (all tasks when k < 0) and gives each answer to take(task, value).
template <class F> void ask_tasks(const parallel_job_rec& job, int k, int code, F take, int extra = 0)
{
    // The question goes out once, before any waiting, so the tasks can prepare their answers side
    // by side while these are collected in task order.
    send_query(job, k, code);
    query_wait w(extra);
    for (int t = k < 0 ? 0 : k; t < (k < 0 ? job.tasks : k + 1); ++t) {
        double v;
        // take is not called for a task that gave no readable answer. What the caller's variable
        // held beforehand is therefore the result for a silent task.
        if (w.get(job.tids[t], code) && read_query_answer(code, v)) take(t, v);
    }
}

bool task_alive(int tid) { return pvm_transport->pstat(tid) == 0; }

// The monitor's records for a job, or null when its values must be asked for. The slot is found by
// pointer subtraction, so job has to be a reference into joblist itself; a copy would give a
// meaningless index. Entries 0 to job.tasks - 1 are the tasks, and entry job.tasks is read by
// callers as the record of the whole job.
const task_monitor_rec* monitored(const parallel_job_rec& job)
{
    if (!monitoring) return nullptr;
    return moni_tata[&job - joblist];
}

void expect_bra()
{
    if (gtnb() != '[') errmsg("Expected opening brackets");
}

// "[J" or "[J K": the job, and k = -1 when the job's ']' follows (consumed).
parallel_job_rec& named_job_and_task(const char* name, int& k)
{
    chk_if_parallel(name);
    expect_bra();
    parallel_job_rec& job = joblist[get_a_job_num()];
    if (peep() == ']') {
        gtnb();
        k = -1;
        return job;
    }
    k = task_arg(job);
    matchbra();
    return job;
}

// Leaves the closing bracket unread; callers match it themselves before they ask anything.
parallel_job_rec& job_only(const char* name)
{
    chk_if_parallel(name);
    expect_bra();
    parallel_job_rec& job = joblist[get_a_job_num()];
    return job;
}

} // namespace

// A count of a job's task, or of all its tasks (their sum): from the
// monitor's record when the job is monitored, else asked of the tasks.
static double task_count(const char* name, int task_monitor_rec::*field, int query)
{
    int k;
    parallel_job_rec& job = named_job_and_task(name, k);
    if (const task_monitor_rec* m = monitored(job)) return m[k < 0 ? job.tasks : k].*field;
    // A single task that does not answer gives -1, while in the sum for a whole job a silent task
    // just adds nothing.
    double sum = 0, one = -1;
    ask_tasks(job, k, query, [&](int, double v) { sum += v, one = v; });
    return k < 0 ? sum : one;
}

static double numtrees_x(const char* name) { return task_count(name, &task_monitor_rec::trees, q_trees); }

// Kept apart from task_count because the record holds this count in two fields, joined here by the
// same formula as in read_query_answer. A task that gives no answer yields 0, not -1.
static double numrearrangs_x(const char* name)
{
    int k;
    parallel_job_rec& job = named_job_and_task(name, k);
    if (const task_monitor_rec* m = monitored(job)) {
        const task_monitor_rec& r = m[k < 0 ? job.tasks : k];
        return 1e9 * static_cast<double>(r.rearrangs_hi) + static_cast<double>(r.rearrangs_lo);
    }
    double sum = 0;
    ask_tasks(job, k, q_rearrangs, [&](int, double v) { sum += v; });
    return sum;
}

static double bestscore_x(const char* name)
{
    int k;
    parallel_job_rec& job = named_job_and_task(name, k);
    if (const task_monitor_rec* m = monitored(job)) return m[k < 0 ? job.tasks : k].best;
    // For a whole job, the lowest score that is not negative: answers 120, -1 and 115 give 115. It
    // stays -1 when no task has a score or none answers.
    double best = -1;
    ask_tasks(job, k, q_bestscore, [&](int, double v) {
        if (k >= 0) best = v;
        else if (v >= 0 && (best < 0 || v < best)) best = v;
    });
    // The fraction is cut off: 118.7 gives 118, and -1 stays -1.
    return static_cast<double>(static_cast<long long>(best));
}

static double ntasksbelow_x(const char* name)
{
    chk_if_parallel(name);
    expect_bra();
    parallel_job_rec& job = joblist[get_a_job_num()];
    int c = peep();
    // Checked before macnu() reads the number, so a missing score or a leading sign is refused
    // here with a clear message.
    if (!isdigit(c) && c != '.') errmsg("Must give score to match or better");
    double s = macnu();
    if (s < 0) errmsg("Must give score to match or better");
    if (gtnb() != ']') errmsg("Expected closing brackets");
    int count = 0;
    if (const task_monitor_rec* m = monitored(job)) {
        // Scores of 0 or less are left out, as in the asked version below. With s = 100, the
        // scores 95, 100, 0 and 101 give 2.
        for (int t = 0; t < job.tasks; ++t)
            if (m[t].best > 0 && m[t].best <= s) ++count;
        return count;
    }
    ask_tasks(job, -1, q_bestscore, [&](int, double v) {
        if (v > 0 && v <= s) ++count;
    });
    return count;
}

static double percdone_x(const char* name)
{
    parallel_job_rec& job = job_only(name);
    matchbra();
    int done = 0;
    if (const task_monitor_rec* m = monitored(job)) {
        for (int t = 0; t < job.tasks; ++t)
            if (m[t].finished) ++done;
    } else {
        // A task counts as done if it says so and still exists after answering; one that is silent
        // or gone counts as not done.
        ask_tasks(job, -1, q_finished, [&](int t, double v) {
            if (v != 0 && task_alive(job.tids[t])) ++done;
        });
    }
    // Three finished tasks of four give 75; the test avoids dividing by zero for a job without
    // tasks.
    return job.tasks ? 100.0 * done / job.tasks : 0.0;
}

static double tasksleft_x(const char* name)
{
    parallel_job_rec& job = job_only(name);
    matchbra();
    // The monitor keeps this count ready per job slot, so the records need not be scanned.
    if (monitored(job)) return moni_tasksleft[&job - joblist];
    int left = 0;
    // Tasks are asked one by one, so each has its own time limit, and those that are gone are
    // skipped without a question. A task that is alive but does not answer is not counted as left.
    for (int t = 0; t < job.tasks; ++t)
        if (task_alive(job.tids[t])) ask_tasks(job, t, q_finished, [&](int, double v) { left += v == 0; });
    return left;
}

static double numreps_x(const char* name) { return task_count(name, &task_monitor_rec::reps, q_replications); }

static double tagsum_x(const char* name)
{
    parallel_job_rec& job = job_only(name);
    matchbra();
    double sum = 0;
    if (const task_monitor_rec* m = monitored(job)) {
        for (int t = 0; t < job.tasks; ++t) sum += static_cast<unsigned>(m[t].tag);
        return sum;
    }
    ask_tasks(job, -1, q_tag, [&](int, double v) { sum += v; });
    return sum;
}

// A task whose results wait for "get" has passed every tag.
static bool finished_task(int tid) { return pvm_transport->probe(tid, tag_results) > 0; }

static double attag_x(const char* name)
{
    chk_if_parallel(name);
    expect_bra();
    // The tag to reach comes before the job here, so named_job_and_task cannot be used and its
    // handling of an optional task is repeated below.
    int g = imacnu();
    if (g < 0) errmsg("Tag cannot be a negative number");
    parallel_job_rec& job = joblist[get_a_job_num()];
    int k = -1;
    if (peep() == ']') gtnb();
    else {
        k = task_arg(job);
        matchbra();
    }
    int count = 0;
    if (const task_monitor_rec* m = monitored(job)) {
        for (int t = k < 0 ? 0 : k; t < (k < 0 ? job.tasks : k + 1); ++t)
            if (m[t].finished || m[t].tag >= g) ++count;
        return count;
    }
    // One flag per task, because the count needs two sources: waiting for a tag ends without a
    // value when the task's results are already there, and the second loop picks those tasks up
    // through finished_task. A task that meets both conditions is still counted once.
    std::string reached(static_cast<size_t>(job.tasks), 0);
    ask_tasks(job, k, q_tag, [&](int t, double v) {
        if (v >= g) reached[static_cast<size_t>(t)] = 1;
    });
    for (int t = k < 0 ? 0 : k; t < (k < 0 ? job.tasks : k + 1); ++t)
        if (reached[static_cast<size_t>(t)] || finished_task(job.tids[t])) ++count;
    return count;
}

static double schalg_x(const char* name)
{
    int k;
    parallel_job_rec& job = named_job_and_task(name, k);
    if (const task_monitor_rec* m = monitored(job)) {
        // One task gives its own code. For a whole job the highest code is wanted, and the first
        // finished task settles it as 9, the position of "done" in the word list of tasksatsch_x.
        if (k >= 0) return m[k].algorithm;
        int high = 0;
        for (int t = 0; t < job.tasks; ++t) {
            if (m[t].finished) return 9;
            if (m[t].algorithm > high) high = m[t].algorithm;
        }
        return high;
    }
    // Stays at -1 if no task answers.
    double high = -1;
    ask_tasks(job, k, q_algorithm, [&](int, double v) {
        if (v > high) high = v;
    });
    return high;
}

static double tasksatsch_x(const char* name)
{
    chk_if_parallel(name);
    expect_bra();
    parallel_job_rec& job = joblist[get_a_job_num()];
    // Skips blanks and puts the first other character back, since the loop below reads with gtch()
    // and would stop at once on a blank.
    gtnb();
    ungtch();
    std::string word;
    for (int c = gtch(); isalpha(c) && word.size() < 40; c = gtch()) word += static_cast<char>(c);
    // The character that ended the word is put back, because it is normally the bracket that
    // matchbra() needs.
    ungtch();
    // The order matters: a word's position plus one is the code compared with the tasks' answers,
    // so "tbr" is 3 and "done" is 9. Code 0 is free to mean that no word matched.
    static const char* const words[] = {"wag", "spr", "tbr", "sect", "drift", "ratchet", "fusing", "pinon", "done"};
    int code = 0;
    for (int i = 0; i < 9; ++i)
        if (word == words[i]) code = i + 1;
    if (!code)
        errmsg(pfmt("P-VUK: expected strings wag, spr, tbr, sect, drift, ratchet\nfusing, pinon, or done, before closing bracket -found %s",
                    word.c_str()));
    matchbra();
    int count = 0;
    if (const task_monitor_rec* m = monitored(job)) {
        // A finished task counts under "done" whatever algorithm its record still names.
        for (int t = 0; t < job.tasks; ++t)
            if ((m[t].finished ? 9 : m[t].algorithm) == code) ++count;
        return count;
    }
    ask_tasks(job, -1, q_algorithm, [&](int, double v) { count += v == code; });
    return count;
}

// A record is in error when its task is no longer alive or its command text is exactly "ERROR".
static bool in_error(const task_monitor_rec& r) { return !r.alive || !strcmp(r.command, "ERROR"); }

static double numerrors_x(const char* name)
{
    chk_if_parallel(name);
    expect_bra();
    parallel_job_rec& job = joblist[get_a_job_num()];
    int k = -1;
    if (peep() == ']') gtnb();
    else {
        k = gtnu();
        if (k < 0 || k >= job.tasks) myerr("Give task number (0-%i)", job.tasks - 1);
        matchbra();
    }
    if (const task_monitor_rec* m = monitored(job)) {
        if (k >= 0) return in_error(m[k]);
        int n = 0;
        for (int t = 0; t < job.tasks; ++t) n += in_error(m[t]);
        return n;
    }
    // a task that is gone, or gives no answer, counts as an error
    int fine = 0;
    ask_tasks(job, k, q_error, [&](int t, double v) { fine += v == 0 && task_alive(job.tids[t]); });
    // Counting the healthy tasks and subtracting is what turns silence into an error: with 5 tasks
    // of which 3 answer 0 and are alive, the result is 2. For a single task it is 0 or 1.
    return (k < 0 ? job.tasks : 1) - fine;
}

// Fills the script's list with the speed of each task, followed by their sum, and returns the
// speed of task 0 without its fraction.
static double speed_x(const char* name)
{
    parallel_job_rec& job = job_only(name);
    matchbra();
    isit_array(job.tasks + 1, "List of speeds");
    double* speeds = zlo_alloc<double>(static_cast<uint32_t>(job.tasks + 1));
    // Allows 15 more than the usual give-up time for this answer. A task that does not answer
    // leaves its entry as zlo_alloc set it.
    ask_tasks(job, -1, q_speed, [&](int t, double v) { speeds[t] = v; }, 15);
    double sum = 0;
    for (int t = 0; t < job.tasks; ++t) {
        put_list(t, speeds[t]);
        sum += speeds[t];
    }
    put_list(job.tasks, sum);
    // listsize is the index of the last entry, not the number of entries: 4 tasks fill entries 0
    // to 3, the sum is entry 4, and listsize is 4.
    listsize = job.tasks;
    return static_cast<double>(static_cast<long long>(speeds[0]));
}

static double taskvar_x(const char* name)
{
    chk_if_parallel(name);
    expect_bra();
    get_a_job_num();
    errmsg("TASKVAR not yet implemented");
}

static double acttasks_x(const char* name)
{
    parallel_job_rec& job = job_only(name);
    matchbra();
    int n = 0;
    const task_monitor_rec* m = monitored(job);
    // The two sources differ: a monitored task stops counting once its record says finished, while
    // an unmonitored one counts as long as the transport still knows it. No question is sent.
    for (int t = 0; t < job.tasks; ++t) n += m ? !m[t].finished : task_alive(job.tids[t]);
    return n;
}

static double tasktoh_x(const char* name)
{
    int k;
    chk_if_parallel(name);
    expect_bra();
    parallel_job_rec& job = joblist[get_a_job_num()];
    k = task_arg(job);
    matchbra();
    int h = host_of_task(job.tids[k]);
    // An unknown host is given as numhosts, one past the last valid index: with hosts 0 to 2 the
    // answer is 3.
    return h < 0 ? numhosts : h;
}

// Counts over all active jobs the tasks that the transport places on this host. Hosts are compared
// by the id in hostsinfo, and tasks a monitor has marked finished are left out.
int give_numtasks_in(int host)
{
    if (host < 0 || host >= numhosts) errmsg("Wrong host number");
    int n = 0;
    for (int j = 0; joblist && j < MAXJOBS; ++j) {
        parallel_job_rec& job = joblist[j];
        if (!job.active) continue;
        // The record pointer can be null for one job while others are monitored, so it is tested
        // again before use below.
        const task_monitor_rec* m = monitoring ? moni_tata[j] : nullptr;
        for (int t = 0; t < job.tasks; ++t)
            if (pvm_transport->tidtohost(job.tids[t]) == hostsinfo[host].tid && !(m && m[t].finished)) ++n;
    }
    return n;
}

void show_loads()
{
    joinem("Number of tasks running in each host:\n");
    for (int h = 0; h < numhosts; ++h) joinem(pfmt("    %s = %i tasks\n", hostsinfo[h].name, give_numtasks_in(h)));
    newln();
}

// The number of hosts that run at least n tasks: loads of 3, 0 and 2 with n = 2 give 2, and n = 0
// counts every host.
static double hostload_x(const char* name)
{
    chk_if_parallel(name);
    openbra();
    int n = imacnu();
    matchbra();
    int count = 0;
    for (int h = 0; h < numhosts; ++h) count += give_numtasks_in(h) >= n;
    return count;
}

static double tasksin_x(const char* name)
{
    chk_if_parallel(name);
    if (gtnb() != '[') errmsg("Expected brackets after \"tasksin\"");
    gtnb();
    ungtch();
    // A leading digit means a host index; anything else is read as a name and compared exactly
    // with the names in hostsinfo.
    if (isdigit(peep())) {
        int h = imacnu();
        matchbra();
        return give_numtasks_in(h);
    }
    std::string host;
    // The name ends at a blank, a semicolon or the bracket. Characters past 500 are still read but
    // not stored, so the closing bracket is found in the right place.
    for (int c = gtch(); c > ' ' && c != ';' && c != ']'; c = gtch())
        if (host.size() < 500) host += static_cast<char>(c);
    ungtch();
    if (gtnb() != ']') errmsg("Expected closing brackets");
    for (int h = 0; h < numhosts; ++h)
        if (host == hostsinfo[h].name) return give_numtasks_in(h);
    errmsg("Unidentified host name:", host);
}

// --- processors of the cluster -----------------------------------------------------------------

static double totcpus_x(const char*)
{
    if (iamslave) errmsg("Sorry, cannot access \"totcpus\" in slaves");
    // The host table is needed before anything can be started; if entering parallel mode leaves it
    // empty, the expression stops with an error.
    if (numhosts < 1) enter_parallel_mode("Entering");
    if (numhosts < 1) errmsg();
    int* tids = lo_alloc<int>(static_cast<uint32_t>(numhosts + 2));
    char arg[] = "just_numprocs";
    char* argv[] = {arg, nullptr};
    int spawned = 0;
    if (peep() == '[') {
        gtnb();
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(numhosts + 1));
        int* load = zlo_alloc<int>(static_cast<uint32_t>(numhosts + 1));
        int use_load = 0;
        read_host_scope(flags, load, &use_load);
        if (gtnb() != ']') errmsg("Expected closing square brackets");
        for (int h = 0; h < numhosts; ++h) {
            // Hosts that the given scope did not select are passed over.
            if (flags[h] <= 0) continue;
            // Started tasks are packed at the front of tids: spawned advances on success, and
            // after a failure the next host reuses the same slot. The waiting loop below depends
            // on this.
            int r = pvm_transport->spawn(dabinname, argv, spawn_on_host, hostsinfo[h].name, 1, tids + spawned);
            if (r == 1) ++spawned;
            else report_spawn_errors(0, 1, hostsinfo[h].name, tids + spawned);
        }
    } else {
        // With a single host the count is taken in this process, without starting a task.
        if (numhosts == 1) return give_nprocs();
        int r = pvm_transport->spawn(dabinname, argv, spawn_on_host, ".", 1, tids);
        if (r == 1) ++spawned;
        else report_spawn_errors(0, 1, hostsinfo[0].name, tids);
        // One task was started here, and the other hosts get one each. The count is capped so that
        // spawned cannot exceed numhosts.
        r = pvm_transport->spawn(dabinname, argv, spawn_elsewhere, ".", numhosts - 1, tids + spawned);
        if (r > 0) spawned += r > numhosts - 1 ? numhosts - 1 : r;
        // By now spawned includes the new tasks, so the pointer is just past them: with 5 hosts, 1
        // task here and 3 of 4 elsewhere, it points to entry 4. A negative r is reported as none
        // started.
        report_spawn_errors(r < 0 ? 0 : r, numhosts - 1, nullptr, tids + spawned);
    }
    double sum = 0;
    bool unreachable = false;
    for (int i = 0; i < spawned; ++i) {
        int tid = tids[i];
        bool got = false;
        // This wait has no time limit; it ends when the count arrives or the task is gone.
        for (int empty = 0;; ++empty) {
            if (pvm_transport->probe(tid, tag_cpu_count) > 0) {
                got = true;
                break;
            }
            // The state of the task is looked up once per 1000 empty polls, about every second.
            // The extra probe keeps an answer that was sent just before the task exited.
            if (empty % 1000 == 999 && pvm_transport->pstat(tid) != 0 && pvm_transport->probe(tid, tag_cpu_count) <= 0) break;
            usleep(1000);
        }
        if (!got) {
            unreachable = true;
            continue;
        }
        pvm_transport->recv(tid, tag_cpu_count);
        msg_in in;
        try {
            // The count is read with the range 1 to 1048576. A bad message adds nothing to the sum
            // and leads to the note below, and the total of the other hosts is still returned.
            sum += in.get_count(1, 1 << 20, "a processor count");
        } catch (bad_message&) {
            unreachable = true;
        }
    }
    if (unreachable) joinem("P-VUK: Note: some hosts seem to be unreachable!\n");
    return sum;
}

void parallel_expressions()
{
    // Connects the names used in scripts with the functions above; the null row marks the end and
    // must stay last. The table is static, so its rows outlive this call. The lambdas capture
    // nothing, which lets them convert to plain function pointers.
    static const expression_rec rows[] = {
        {"numtasks", numtasks_x},     {"numjobs", numjobs_x},       {"tasksrecvd", tasksrecvd_x},
        {"runtime", runtime_x},       {"pexstatus", pexstatus_x},   {"slavenum", slavenum_x},
        {"pmode", pmode_x},           {"numhosts", numhosts_x},     {"numtrees", numtrees_x},
        {"numrearrangs", numrearrangs_x}, {"bestscore", bestscore_x}, {"ntasksbelow", ntasksbelow_x},
        {"percdone", percdone_x},     {"tasksleft", tasksleft_x},   {"numreps", numreps_x},
        {"tagsum", tagsum_x},         {"attag", attag_x},           {"schalg", schalg_x},
        {"tasksatsch", tasksatsch_x}, {"numerrors", numerrors_x},   {"speed", speed_x},
        {"taskvar", taskvar_x},       {"acttasks", acttasks_x},     {"tasktoh", tasktoh_x},
        {"hostload", hostload_x},     {"tasksin", tasksin_x},       {"totcpus", totcpus_x},
        {"bground", [](const char*) -> double { return inbground; }},
        {"plevel", [](const char*) -> double { return plevel; }},
        {"waitsuccess", [](const char*) -> double { return waitsuccess; }},
        {nullptr, nullptr},
    };
    add_expressions(rows);
}
