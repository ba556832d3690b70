// The parallel-mode values that need no question to the tasks: the job
// table's counts, what the last "get" collected, this task's place among the
// jobs, the kind of interface and the hosts. They join the scripting
// language's internal expressions.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <ctime>

// A job reference that may also name a job already collected: the values of a
// "get" are read after the job has left the table.
static parallel_job_rec& job_arg(bool collected_too)
{
    if (!collected_too) return joblist[get_a_job_num()];
    if (!joblist) errmsg("P-VUK: no parallel job is running");
    if (isdigit(peep())) {
        int n = gtnu();
        parallel_job_rec* best = nullptr;
        for (int j = 0; j < MAXJOBS; ++j)
            if (joblist[j].number == n && joblist[j].tasks && (!best || joblist[j].active)) best = &joblist[j];
        if (!best || n >= jobsdone) errmsg("P-VUK: job", intvert(n), "is not active");
        return *best;
    }
    return joblist[get_a_job_num()];
}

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
    return static_cast<double>(static_cast<int64_t>(time(nullptr)) - job.start);
}

static double pexstatus_x(const char* name)
{
    chk_if_parallel(name);
    openbra();
    parallel_job_rec& job = job_arg(true);
    int k = task_arg(job);
    matchbra();
    return pexit ? pexit[k] : 0.0;
}

static double slavenum_x(const char*)
{
    if (peep() != '[') return myslavenum;
    gtnb();
    int n = imacnu();
    if (gtnb() != ']') errmsg("Expected closing bracket for \"slavenum\"");
    if (!n) return myslavenum;
    if (n < 1 || n > plevel || n > 9) return -1;
    return list_of_slavenums[n];
}

static double pmode_x(const char*) { return 1; }

static double numhosts_x(const char*)
{
    if (!datatag) {
        pvm_host_rec* hosts;
        int nh = 0, na = 0;
        if (pvm_transport->mytid() < 0 || pvm_transport->config(&hosts, &nh, &na) < 0) return 0;
        return nh;
    }
    enter_parallel_mode(numhosts < 1 ? "Entering" : nullptr);
    return numhosts;
}

void parallel_expressions()
{
    static const expression_rec rows[] = {
        {"numtasks", numtasks_x}, {"numjobs", numjobs_x},   {"tasksrecvd", tasksrecvd_x}, {"runtime", runtime_x},
        {"pexstatus", pexstatus_x}, {"slavenum", slavenum_x}, {"pmode", pmode_x},        {"numhosts", numhosts_x},
        {nullptr, nullptr},
    };
    add_expressions(rows);
}
