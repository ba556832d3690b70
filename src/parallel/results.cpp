// The parent's side of the end of a job: "dido get" collects what each task
// returns (trees with their tree groups, a value, the display buffer) into the
// parent's buffers with automatic tree groups; "dido getbufs" fetches the
// display buffers of running tasks; "dido cleansig" drains status reports left
// in the queue. A task's results are read whole and checked before any of it
// is stored: a message that does not hold is refused, with a note of its own.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "data/data.h"
#include "shell/keep.h"
#include "script/expr.h"
#include "script/treevars.h"
#include "shell/arena.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct task_results {
    int trees = 0, text = 0, tgroups = 0, value = 0;
    double returned = 0;
    int ntrees = 0;
    int dropped = 0;                      // trees read but unusable: the job was for other taxa
    std::vector<short> rows;              // ntrees trees of nodz entries (when the taxa match)
    std::vector<uint32_t> groupdef, groups;
    std::vector<std::string> lines;
    int sector = 0;                       // an exclusive sector's best tree came (when the taxa match)
    std::vector<short> sector_tree;
};

void read_lines(msg_in& in, std::vector<std::string>& lines)
{
    int n = in.get_count(0, 10000000, "the number of lines");
    for (int i = 0; i < n; ++i) {
        int len = in.get_count(0, 1 << 20, "the length of a line");
        std::string line(static_cast<size_t>(len), ' ');
        in.get_bytes(line.data(), len);
        for (char& ch : line)
            if (!ch) ch = ' ';
        lines.push_back(std::move(line));
    }
}

// One task's results message, read whole and checked.
void read_results(msg_in& in, const parallel_job_rec& job, task_results& r)
{
    r.trees = in.get_count(0, 1, "the trees flag");
    r.text = in.get_count(0, 1, "the text flag");
    r.tgroups = in.get_count(0, 1, "the tree-groups flag");
    r.value = in.get_count(0, 1, "the value flag");
    if (r.value) r.returned = in.get_double();
    if (r.trees) {
        r.ntrees = in.get_count(0, 10000000, "the number of trees");
        bool same = job.taxa == nt;
        int size = same ? nodz : 2 * job.taxa - 1;
        std::vector<short> tree(static_cast<size_t>(size));
        for (int i = 0; i < r.ntrees; ++i) {
            in.get_shorts(tree.data(), size);
            if (!same) continue;
            if (check_tree_array(tree.data(), nt, nodz).kind != tree_fault::none) throw bad_message{"a malformed tree"};
            r.rows.insert(r.rows.end(), tree.begin(), tree.end());
        }
        if (r.ntrees && job.kind == ss_exclusive && in.get_count(0, 1, "the sector-tree flag")) {
            in.get_shorts(tree.data(), size);
            if (same) {
                if (check_tree_array(tree.data(), nt, nodz).kind != tree_fault::none) throw bad_message{"a malformed sector tree"};
                r.sector = 1;
                r.sector_tree = tree;
            }
        }
        if (r.tgroups) {
            r.groupdef.resize(static_cast<size_t>(treegroupcells));
            in.get_uints(r.groupdef.data(), treegroupcells);
            r.groups.resize(static_cast<size_t>(treegroupcells) * static_cast<size_t>(r.ntrees));
            in.get_uints(r.groups.data(), treegroupcells * r.ntrees);
        }
        if (!same) r.dropped = r.ntrees, r.ntrees = 0;
    }
    if (r.text) read_lines(in, r.lines);
}

void show_task_text(int task, const std::vector<std::string>& lines)
{
    spewtogil("\n   ");
    spewtogil("---------------------------\n");
    spewtogil(pfmt("   TEXT-BUFFER FROM TASK %i:\n", task));
    for (const std::string& line : lines) spewtogil(("   " + line + "\n").c_str());
}

} // namespace

void set_only_group(int tree, int g)
{
    uint32_t* words = treegroup_of(tree);
    words[g / 32] = 1u << (g % 32);
}

void name_group(int g, const char* name)
{
    snprintf(treegroupname_of(g), TREEGROUP_NAMESIZE, "%s", name);
    treegroupdef[g / 32] |= 1u << (g % 32);
}

void group_previous_trees(int g, int trees_before)
{
    for (int u = g; u < num_treegroups; ++u) treegroupdef[u / 32] &= ~(1u << (u % 32));
    name_group(g, "PreviousTrees");
    for (int t = 0; t < trees_before; ++t) set_only_group(t, g);
    nextautotreegroup = g + 1 < num_treegroups ? g + 1 : 0;
}

// The combined tree of an exclusive-sector job after the trees, in its own
// automatic group g when groups are kept.
static void store_combination(const parallel_job_rec& job, int combinations, int g, bool may_group)
{
    if (!combinations || trees_in_mem >= maxtrees) return;
    reset_nodz(thecombtree, nullptr);
    int slot = trees_in_mem;
    memcpy(mem_tree[slot], thecombtree, sizeof(short) * static_cast<size_t>(nodz));
    clear_tree_groups(slot);
    if (autotreegroups && may_group && g < num_treegroups) {
        name_group(g, pfmt("Combination_%s_%i_sectors", job.name, combinations));
        set_only_group(slot, g);
    }
    ++trees_in_mem;
    myp("Combined results from sectors in tree %i\n", slot);
}

// The collection ends early on ESC or '.' (the key is the code), or when the
// daemon stopped, taking the tasks with it.
constexpr int LOST_DAEMON = -1;

namespace {

// What the parent knows of a job's tasks while it collects them. received[k]
// is 0 while task k runs, 1 once its results are read, -1 when it died and -2
// when its message was refused. None of it lives in the arena: storing the
// trees may grow the tree buffer, which takes the arena's low end over.
struct collection {
    explicit collection(parallel_job_rec& j) : job(j) {}
    parallel_job_rec& job;
    bool interactive = false;
    bool in_mode = false;                 // and not lost on the way (the daemon stopped)
    int interrupt = 0;
    double start = 0;
    std::vector<signed char> received;
    std::vector<task_results> results;
    std::vector<std::string> refusals;
};

// How the received trees went into the buffer.
struct merge_state {
    int last_group = -1;
    int combinations = 0, base = -1;
    bool text_shown = false, overflow = false, growth_failed = false;
};

void copy_tree(short* to, const short* from)
{
    memcpy(to, from, sizeof(short) * static_cast<size_t>(nodz));
}

// Tells the tasks to stop (if asked) and not to wait for queries, and warns
// an interactive user that a plain "get" waits for all tasks.
void start_collection(collection& c, int stop_first)
{
    parallel_job_rec& job = c.job;
    if (stop_first) send_control_word(job.tids, job.tasks, cw_stop);
    send_control_word(job.tids, job.tasks, cw_skip_queries);
    timeset(&c.start);
    c.received.assign(static_cast<size_t>(job.tasks), 0);
    c.results.resize(static_cast<size_t>(job.tasks));
    if (!pexit) pexit = static_cast<double*>(calloc(MAXTASKS, sizeof(double)));
    numtasks_received = 0;
    c.interactive = !inbground;
    if (c.interactive) {
        set_getkey(1);
        if (!stop_first && !giveuptime) {
            pscreen(pfmt("\n\rNote: \"get\" must wait for all tasks to finish before\n\rgetting results from %s.  This may take a while...\n\n\r",
                         job.name));
        }
    }
    c.in_mode = numhosts > 0;
}

// Why the collection stops before the next task is looked at (0: it goes on);
// an interactive user also sees the progress and may press ESC or '.'.
int stop_reason(const collection& c)
{
    if (have_some_intrupt()) return 27;
    if (c.in_mode && numhosts < 1) return LOST_DAEMON;
    if (!c.interactive) return 0;
    {
        keep_setting<unsigned char> quiet(breakable, 0);
        dildit(numtasks_received, c.job.tasks, pfmt("Receiving %s", c.job.name));
    }
    if (breakable) {
        int key = poll_key("\033.");
        if (key && sure_you_want_stop()) return key;
    }
    return 0;
}

// Reads the results waiting from task k, acknowledged at once; a message that
// does not hold is refused and noted for later.
void receive_task(collection& c, int k, int tid)
{
    pvm_transport->recv(tid, tag_results);
    send_control_word(&tid, 1, cw_results_received);
    msg_in in;
    try {
        read_results(in, c.job, c.results[static_cast<size_t>(k)]);
    } catch (bad_message& e) {
        c.received[k] = -2;
        c.refusals.push_back(pfmt("NOTE: results of task %i refused (%s)", k, e.what));
        return;
    }
    c.received[k] = 1;
    ++numtasks_received;
}

// Looks at task k once: receives its results if they came, marks it dead if
// it ended without them. Returns 1 while the task still runs.
int poll_task(collection& c, int k)
{
    int tid = c.job.tids[k];
    if (pvm_transport->probe(tid, tag_results) <= 0) {
        int s = pvm_transport->pstat(tid);
        if (s == 0) return 1;
        if (s == pvm_sys_err && daemon_lost()) c.interrupt = LOST_DAEMON;
        else c.received[k] = -1;
        return 0;
    }
    receive_task(c, k, tid);
    return 0;
}

// Goes round the tasks until none is running, the user or the daemon stops
// it, or the time to give up has passed (after at least two rounds). Polls
// that find nothing wait longer and longer.
void wait_for_tasks(collection& c)
{
    int rounds = 0, empty_polls = 0;
    for (;;) {
        int waiting = 0;
        ++rounds;
        for (int k = 0; k < c.job.tasks && !c.interrupt; ++k) {
            if ((c.interrupt = stop_reason(c))) break;
            if (c.received[k]) continue;
            waiting += poll_task(c, k);
        }
        if (c.interrupt || !waiting) break;
        bool late = giveuptime && lapsed(c.start) > giveuptime;
        if (late && rounds >= 2) break;
        if (!late) {
            ++empty_polls;
            usleep(empty_polls <= 20 ? 100000 : empty_polls <= 80 ? 300000 : 1000000);
        }
    }
}

void warn_dropped(const collection& c)
{
    int dropped = 0;
    for (int k = 0; k < c.job.tasks; ++k)
        if (c.received[k] == 1) dropped += c.results[static_cast<size_t>(k)].dropped;
    if (dropped)
        warnem(pfmt("P-VUK: job %s was for %i taxa, the data now have %i\n%i trees from its tasks cannot be used and are dropped",
                    c.job.name, c.job.taxa, nt, dropped));
}

// Copies a task's trees (with their groups, if it sent them) from slot s on,
// as far as the buffer goes; returns the slot after the last one.
int copy_trees(const task_results& r, int s, merge_state& m)
{
    for (int i = 0; i < r.ntrees; ++i) {
        if (s >= maxtrees) {
            m.overflow = true;
            break;
        }
        copy_tree(mem_tree[s], r.rows.data() + static_cast<size_t>(i) * nodz);
        if (r.tgroups)
            memcpy(treegroup_of(s), r.groups.data() + static_cast<size_t>(i) * treegroupcells,
                   sizeof(uint32_t) * static_cast<size_t>(treegroupcells));
        else clear_tree_groups(s);
        ++s;
    }
    return s;
}

// The task's own tree groups are defined as it sent them; without them, its
// trees (slots first to s-1) get an automatic group of their own.
void group_task_trees(const parallel_job_rec& job, const task_results& r, int k, int first, int s, merge_state& m)
{
    if (r.tgroups) {
        for (int w = 0; w < treegroupcells; ++w) treegroupdef[w] |= r.groupdef[static_cast<size_t>(w)];
    } else if (autotreegroups && m.last_group + 1 < num_treegroups) {
        int g = ++m.last_group;
        name_group(g, pfmt("Task_%i_%s", k, job.name));
        for (int t = 0; t < first; ++t) treegroup_of(t)[g / 32] &= ~(1u << (g % 32));
        for (int t = first; t < s; ++t) set_only_group(t, g);
    }
}

// An exclusive sector's best tree: stored twice in a group of its own when the
// job had a sector list, and put into the combined tree of all sectors.
int store_sector_tree(const parallel_job_rec& job, const task_results& r, int k, int s, merge_state& m)
{
    copy_tree(thenutree, r.sector_tree.data());
    if (job.sectorlist && s + 1 < maxtrees) {
        reset_nodz(thenutree, nullptr);
        for (int i = 0; i < 2; ++i, ++s) {
            copy_tree(mem_tree[s], thenutree);
            clear_tree_groups(s);
        }
        if (autotreegroups && m.last_group + 1 < num_treegroups) {
            int g = ++m.last_group;
            name_group(g, pfmt("TreeSector_%i_%s", k, job.name));
            set_only_group(s - 2, g);
            set_only_group(s - 1, g);
        }
    }
    if (m.base >= 0) {
        copy_tree(thebasetree, m.combinations ? thecombtree : mem_tree[m.base]);
        ++m.combinations;
        replace_sector_resolution(thecombtree, thebasetree, thenutree);
    }
    return s;
}

// Merges task k's trees into the buffer, growing it first when allowed.
void store_task_trees(const parallel_job_rec& job, const task_results& r, int k, int may_grow, merge_state& m)
{
    int needed = trees_in_mem + r.ntrees + (job.kind == ss_exclusive ? 1 + (job.sectorlist ? 2 : 0) : 0);
    if (may_grow && needed >= maxtrees && !m.growth_failed && !reset_maxtrees((needed + 99) / 100 * 100, 0))
        m.growth_failed = true;
    int first = trees_in_mem, s = first;
    if (job.kind == ss_exclusive && !m.combinations && m.base < 0 && r.ntrees && s < maxtrees) m.base = s;
    s = copy_trees(r, s, m);
    group_task_trees(job, r, k, first, s, m);
    if (r.sector) s = store_sector_tree(job, r, k, s, m);
    trees_in_mem = s;
}

// Stores what task k returned: its value, its trees and its text.
void store_task(const collection& c, int k, int may_grow, merge_state& m)
{
    const task_results& r = c.results[static_cast<size_t>(k)];
    if (r.value) pexit[k] = r.returned;
    if (r.trees) store_task_trees(c.job, r, k, may_grow, m);
    if (r.text) {
        show_task_text(k, r.lines);
        m.text_shown = true;
    }
}

// A task that could not take its data says why in its text, which goes to
// the display buffer only: the reason is repeated on the screen.
std::vector<std::string> data_refusal_notes(const collection& c)
{
    std::vector<std::string> notes;
    for (int k = 0; k < c.job.tasks; ++k) {
        if (c.received[k] != 1) continue;
        for (const std::string& line : c.results[static_cast<size_t>(k)].lines) {
            if (line.compare(0, sizeof DATA_REFUSAL - 1, DATA_REFUSAL)) continue;
            std::string why = line.substr(sizeof DATA_REFUSAL - 1);
            while (!why.empty() && why.front() == ' ') why.erase(0, 1);
            while (!why.empty() && why.back() == ' ') why.pop_back();
            notes.push_back(pfmt("NOTE: task %i could not take the data (%s); it returned its text only", k, why.c_str()));
            break;
        }
    }
    return notes;
}

// With automatic groups given to the new trees, the trees already in memory
// go to a "PreviousTrees" group. Returns the next free automatic group.
int group_trees_before(int last_group, int trees_before)
{
    int next_group = last_group + 1;
    if (autotreegroups && last_group >= 0 && trees_in_mem != trees_before && last_group + 1 < num_treegroups) {
        group_previous_trees(last_group + 1, trees_before);
        ++next_group;
    }
    return next_group;
}

// Lists the tasks that died, and kills those still running without having
// sent their results; returns how many of those there were.
int end_missing_tasks(const collection& c, std::vector<int>& died)
{
    int missing = 0;
    for (int k = 0; k < c.job.tasks; ++k) {
        if (c.received[k] == -1) died.push_back(k);
        // a refused message has its own note; the task was told and ends
        if (c.received[k] == 1 || c.received[k] == -1 || c.received[k] == -2) continue;
        ++missing;
        if (c.interrupt != LOST_DAEMON && pvm_transport->pstat(c.job.tids[k]) == 0) pvm_transport->kill(c.job.tids[k]);
    }
    return missing;
}

void report_died(const std::vector<int>& died)
{
    if (died.empty()) return;
    spewem("NOTE: some tasks had unexpectedly crashed or died:");
    for (size_t i = 0; i < died.size(); ++i) {
        tojoin(pfmt("  %4i", died[i]));
        if (i % 10 == 9 || i + 1 == died.size()) newln();
    }
}

// The closing report, with the combined sector tree stored after its note.
void report_collection(const collection& c, const merge_state& m, int next_group, const std::vector<int>& died,
                       int missing, const std::vector<std::string>& data_refusals)
{
    myp("Got results from %s (%i slave tasks)\n", c.job.name, numtasks_received);
    int last_received = -1;
    for (int k = 0; k < c.job.tasks; ++k)
        if (c.received[k] == 1) last_received = k;
    store_combination(c.job, m.combinations, next_group,
                      last_received < 0 || !c.results[static_cast<size_t>(last_received)].tgroups);
    report_died(died);
    if (missing) {
        joinem(pfmt("NOTE: could not get results from %i tasks ", missing));
        tojoin(c.interrupt == LOST_DAEMON ? "(the PVM daemon stopped)" : c.interrupt ? "(user interrupt)" : "(timed-out)");
        newln();
    }
    if (m.overflow) myp("NOTE: job %s returned more trees than could be stored\n", c.job.name);
    for (const std::string& note : data_refusals) spewem(note);
}

} // namespace

void get_results_from_job(parallel_job_rec& job, int stop_first, int may_grow)
{
    spewem("Getting results from", job.name);
    keep_setting<int> no_compression(pressbuff, 0);
    collection c(job);
    start_collection(c, stop_first);
    int trees_before = trees_in_mem;
    wait_for_tasks(c);
    // what arrived is stored in task order, so that the trees and their groups
    // do not depend on which task happened to finish first
    for (const std::string& note : c.refusals) spewem(note);
    warn_dropped(c);
    merge_state m;
    for (int k = 0; k < job.tasks; ++k)
        if (c.received[k] == 1) store_task(c, k, may_grow, m);
    std::vector<std::string> data_refusals = data_refusal_notes(c);
    if (m.text_shown) spewtogil("\n");
    int next_group = group_trees_before(m.last_group, trees_before);
    std::vector<int> died;
    int missing = end_missing_tasks(c, died);
    erdil();
    if (c.interactive) set_getkey(0);
    report_collection(c, m, next_group, died, missing, data_refusals);
    if (c.interrupt == 27) inpurge();
}

void retrieve_parallel_results()
{
    if (!jobsdone) errmsg("P-VUK: no parallel jobs to retrieve");
    int bang = 0;
    if (peep() == '!') {
        gtnb();
        bang = 1;
    }
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(jobsdone + 1));
    if (!read_job_scope(flags)) errmsg("P-VUK: get: must specify job to retrieve!");
    // the jobs are listed before the first is collected: collecting one job
    // may grow the tree buffer over the arena that holds the flags
    std::vector<parallel_job_rec*> jobs;
    for (int n = 0; n < jobsdone; ++n)
        if (parallel_job_rec* job = flags[n] > 0 ? job_of_number(n) : nullptr) jobs.push_back(job);
    for (parallel_job_rec* job : jobs) {
        job->active = 0;
        get_results_from_job(*job, bang, jobs.size() == 1);
    }
    win_autoreset();
}

// --- display buffers of running tasks --------------------------------------------------------

void retrieve_textbufs()
{
    if (!jobsdone) errmsg("No parallel jobs to retrieve");
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(jobsdone + 1));
    if (!read_job_scope(flags)) errmsg("must specify job to retrieve!");
    for (int n = 0; n < jobsdone; ++n) {
        parallel_job_rec* job = flags[n] > 0 ? job_of_number(n) : nullptr;
        if (!job) continue;
        myp("Retrieving text buffer(s) from job %s\n", job->name);
        pvm_transport->initsend(EncodType);
        pk_int(cw_query);
        pk_int(q_text_buffer);
        pvm_transport->mcast(job->tids, job->tasks, tag_control);
        for (int k = 0; k < job->tasks; ++k) {
            int tid = job->tids[k];
            while (pvm_transport->probe(tid, tag_text_buffer) <= 0) {
                usleep(1000);
                if (pvm_transport->pstat(tid) != 0) break;
            }
            if (pvm_transport->probe(tid, tag_text_buffer) <= 0) {
                spewtogil(pfmt("\n   Task %i is unresponsive\n", k));
                continue;
            }
            pvm_transport->recv(tid, tag_text_buffer);
            msg_in in;
            std::vector<std::string> lines;
            try {
                read_lines(in, lines);
            } catch (bad_message& e) {
                spewtogil(pfmt("\n   Task %i sent a malformed text buffer (%s)\n", k, e.what));
                continue;
            }
            show_task_text(k, lines);
        }
        spewtogil("\n");
    }
}

// --- status reports --------------------------------------------------------------------------

void unpack_status_report(msg_in& in, task_monitor_rec& r)
{
    r.reps = in.get_int();
    r.rearrangs_lo = in.get_ulong();
    r.rearrangs_hi = in.get_ulong();
    r.trees = in.get_int();
    int status = in.get_int();
    r.tag = in.get_int();
    char name[STATUS_CMDNAME + 1] = {};
    in.get_bytes(name, STATUS_CMDNAME);
    memcpy(r.command, name, STATUS_CMDNAME + 1);
    r.best = in.get_double();
    r.paused = status & 0x100;
    r.algorithm = (status >> 1) & 0x7f;
    if (status & 1) r.finished = 1;
}

void clean_extra_sigs()
{
    if (!jobsdone && !parallel_tbr_aborted()) errmsg("P-VUK: no parallel job is running");
    waitsuccess = 0;
    double start;
    timeset(&start);
    int limit = read_wait_timeout();
    if (parallel_tbr_aborted()) {
        clean_aborted_pswap(limit);
        return;
    }
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(jobsdone + 1));
    int chosen = read_job_scope(flags);
    bool any = false;
    for (int n = 0; n < jobsdone; ++n)
        if (flags[n] > 0 && job_of_number(n)) any = true;
    if (!chosen || !any) {
        any = false;
        for (int n = 0; n < jobsdone; ++n) {
            flags[n] = job_of_number(n) ? 1 : 0;
            if (flags[n]) any = true;
        }
    }
    if (!any) errmsg("P-VUK: no jobs to monitor!");
    bool note = !inbground && !(silent & 2);
    if (note) {
        pscreen("...cleaning extra signals...");
    }
    task_monitor_rec record{};
    int total = 0, got = 1;
    for (int round = 0; round < 10 && got; ++round) {
        if (limit && lapsed(start) >= limit) break;
        if (round % 2 == 0) sleep(static_cast<unsigned>(communication_interval));
        got = 0;
        for (int n = 0; n < jobsdone; ++n) {
            parallel_job_rec* job = flags[n] > 0 ? job_of_number(n) : nullptr;
            if (!job) continue;
            for (int k = 0; k < job->tasks; ++k)
                while (pvm_transport->probe(job->tids[k], tag_status) > 0) {
                    pvm_transport->recv(job->tids[k], tag_status);
                    msg_in in;
                    try {
                        unpack_status_report(in, record);
                    } catch (bad_message&) {
                        continue;
                    }
                    ++got;
                    if (iamslave && !strcmp(record.command, "ERROR")) returntxt = 1;
                }
        }
        total += got;
    }
    if (note) {
        pscreen(pfmt("\r%51s\r", ""));
    }
    myp("P-VUK: cleaned %i uncaught signals...\n", total);
}
