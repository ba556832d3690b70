// The trees of running tasks, taken without stopping them: control word 9
// asks a task for the trees it holds at that moment and it answers with one
// message of tag 12 (its trees as parent arrays in the numbering of the
// data). The master's autosave appends them to the autosave file, and "dido
// spy" copies them into the tree buffer, one automatic tree group per task.
// Waits for the answers end when every task answered or is gone, after the
// give-up time, or on an interrupt.
#include "parallel/parallel.h"
#include "parallel/transport.h"
#include "search/pack/handovers.h"
#include "search/pack/pack_state.h"
#include "search/pack/status.h"
#include "search/strategy/strategy_state.h"
#include "data/data.h"
#include "data/scopes.h"
#include "script/treevars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/trees_state.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// --- the task --------------------------------------------------------------------------------

// One tree of a running search, from search numbering back to the numbering of
// the data: the collapse marks cleared, absent taxa left 0, the root entry one
// past the last node.
static void tree_from_search(const short* tree, std::vector<short>& out)
{
    out.assign(static_cast<size_t>(nodz), 0);
    int top = 2 * realntax - 1;
    for (int s = 0; s < top; ++s) {
        if (!tree[s] || s == realntax) continue;
        int p = parent_of(tree, s);
        if (p < realntax || p >= top) continue;
        int d = s < realntax ? backfrompack[s] : nt + (s - realntax);
        if (d < 0 || d >= nodz) continue;
        out[static_cast<size_t>(d)] = static_cast<short>(nt + (p - realntax));
    }
    out[static_cast<size_t>(nt)] = static_cast<short>(nodz);
}

static void send_trees_for_autosave()
{
    if (slave_initial_nt != nt) errmsg("Sorry... Cannot autosave or spy trees if dataset changed");
    pvm_transport->initsend(EncodType);
    bool searching = doing_a_search && trees_are_packed;
    // a resampling keeps no trees for autosave, and the trees of a sector (or
    // of a search narrowed to fewer taxa) are not in the numbering of the data
    if (slave_running_a_sector) {
        // trees of the whole data; during a search (trees in search
        // numbering) or inside a recursive sectorial search, none
        int n = searching || ss_recurse_level ? 0 : trees_in_mem;
        pk_int(n);
        std::vector<short> row;
        for (int t = 0; t < n; ++t) {
            psect_tree_to_whole(mem_tree[t], 0, row);
            pk_shorts(row.data(), psect_whole_nodes());
        }
        if (n) {
            int more = slave_running_a_sector == ss_exclusive ? 1 : 0;
            pk_int(more);
            if (more) {
                psect_tree_to_whole(mem_tree[n - 1], 1, row);
                pk_shorts(row.data(), psect_whole_nodes());
            }
        }
    } else if (jaking || (searching && ntax < realntax) || ss_recurse_level) {
        pk_int(0);
    } else if (!searching) {
        pk_int(trees_in_mem);
        for (int t = 0; t < trees_in_mem; ++t) pk_shorts(mem_tree[t], nodz);
    } else {
        int n = change_trees_in_mem >= 0 ? change_trees_in_mem : trees_in_mem;
        if (n > trees_in_mem) n = trees_in_mem;
        pk_int(n);
        std::vector<short> row;
        for (int t = 0; t < n; ++t) {
            tree_from_search(mem_tree[t], row);
            pk_shorts(row.data(), nodz);
        }
    }
    pvm_transport->send(mydadid, tag_spy_trees);
}

// --- the master ------------------------------------------------------------------------------

namespace {

// The trees of one answer, checked against the job's number of taxa.
struct spy_answer {
    int n = 0;
    std::vector<short> rows;              // n trees of size entries
    std::vector<short> sector;            // an exclusive sector's tree (collapsed outside it), or none
};

void read_spy_answer(msg_in& in, const parallel_job_rec& job, spy_answer& a)
{
    a.n = in.get_count(0, 10000000, "the number of trees");
    int size = 2 * job.taxa - 1;
    a.rows.resize(static_cast<size_t>(a.n) * static_cast<size_t>(size));
    for (int i = 0; i < a.n; ++i) in.get_shorts(a.rows.data() + static_cast<size_t>(i) * size, size);
    if (a.n && job.kind == ss_exclusive) {
        int more = in.get_count(0, 1, "the sector-tree flag");
        if (more) {
            a.sector.resize(static_cast<size_t>(size));
            in.get_shorts(a.sector.data(), size);
        }
    }
}

// Passes over the chosen tasks of a job until each answered (or is gone), the
// give-up time passed, or an interrupt came. The answers are read whole and
// kept by task, so that what is stored does not depend on which task answered
// first; got[i] tells whether tasks[i] answered (-1: its message was refused).
std::vector<spy_answer> collect_answers(const parallel_job_rec& job, const std::vector<int>& tasks, const char* what,
                                        std::vector<int>& got)
{
    std::vector<spy_answer> answers(tasks.size());
    got.assign(tasks.size(), 0);
    int answered = 0, settled = 0, empty = 0;
    double start;
    timeset(&start);
    bool late = false;
    while (settled < static_cast<int>(tasks.size())) {
        bool any = false;
        for (size_t i = 0; i < tasks.size(); ++i) {
            if (got[i]) continue;
            int tid = job.tids[tasks[i]];
            if (pvm_transport->probe(tid, tag_spy_trees) <= 0) {
                if (pvm_transport->pstat(tid) != 0 && pvm_transport->probe(tid, tag_spy_trees) <= 0) {
                    got[i] = 2;
                    ++settled;
                }
                continue;
            }
            pvm_transport->recv(tid, tag_spy_trees);
            msg_in in;
            try {
                read_spy_answer(in, job, answers[i]);
                got[i] = 1;
            } catch (bad_message& e) {
                spewem(pfmt("P-VUK: the trees of task %i were refused (%s)", tasks[i], e.what));
                answers[i].n = 0;
                got[i] = -1;
            }
            ++settled;
            ++answered;
            any = true;
        }
        if (!inbground) {
            keep_setting<unsigned char> quiet(breakable, 0);
            dildit(answered, static_cast<int>(tasks.size()), what);
        }
        if (settled >= static_cast<int>(tasks.size()) || late || have_some_intrupt()) break;
        if (giveuptime && lapsed(start) > giveuptime) late = true;
        else if (!any) {
            ++empty;
            usleep(empty <= 20 ? 10000 : empty <= 80 ? 100000 : 300000);
        }
    }
    erdil();
    for (int& g : got)
        if (g == 2) g = 0;
    return answers;
}

std::vector<int> all_tasks(const parallel_job_rec& job)
{
    std::vector<int> v(static_cast<size_t>(job.tasks));
    for (int k = 0; k < job.tasks; ++k) v[static_cast<size_t>(k)] = k;
    return v;
}

void ask_for_trees(const parallel_job_rec& job, const std::vector<int>& tasks)
{
    std::vector<int> tids;
    for (int k : tasks) tids.push_back(job.tids[k]);
    send_control_word(tids.data(), static_cast<int>(tids.size()), cw_send_trees);
}

// Autosave: after the master's own trees, the trees of every running task.
void autosave_for_slaves_now(void* file)
{
    if (iamslave && !joblist) return;
    if (!joblist || !jobsdone) return;
    FILE* f = static_cast<FILE*>(file);
    bool any = false;
    for (int j = 0; j < MAXJOBS; ++j) {
        parallel_job_rec& job = joblist[j];
        if (!job.active || job.number >= jobsdone) continue;
        send_control_word(job.tids, job.tasks, cw_send_trees);
        any = true;
    }
    if (!any) return;
    if (!inbground) spewem("\nAuto-saving results from slaves...");
    // the trees arrive in the numbering of the data, whatever the master is doing
    keep_setting<int> unpacked(trees_are_packed, 0);
    keep_setting<int> keep_nt(nt, nt), keep_nodz(nodz, nodz);
    for (int number = 0; number < jobsdone; ++number) {
        parallel_job_rec* job = job_of_number(number);
        if (!job) continue;
        std::vector<int> tasks = all_tasks(*job), got;
        std::vector<spy_answer> answers = collect_answers(*job, tasks, "Auto-saving ", got);
        int size = 2 * job->taxa - 1;
        for (size_t i = 0; i < tasks.size(); ++i) {
            if (!got[i]) continue;
            const spy_answer& a = answers[i];
            if (a.n) {
                fprintf(f, "\ntread\n'%s_%i_ (%i trees)'\n", job->name, tasks[i], a.n);
                nt = job->taxa;
                nodz = size;
                bool first = true;
                for (int t = 0; t < a.n; ++t) {
                    const short* tree = a.rows.data() + static_cast<size_t>(t) * size;
                    if (check_tree_array(tree, nt, nodz).kind != tree_fault::none) continue;
                    if (!first) fputs("*\n", f);
                    first = false;
                    effect_autosave(f, tree, nt);
                }
            }
            fputs(";\n", f);
        }
    }
}

// Spies one job (the chosen tasks, or all of them): returns the tasks that
// answered; trees go to the buffer, one automatic group per task.
int effect_tree_spying(parallel_job_rec& job, bool only_job, const std::vector<int>& tasks, bool named, int& last_group,
                       int& added, bool& growth_failed)
{
    // answers left from an earlier spy that gave up on them
    for (int k = 0; k < job.tasks; ++k)
        if (pvm_transport->probe(job.tids[k], tag_spy_trees) > 0) pvm_transport->recv(job.tids[k], tag_spy_trees);
    ask_for_trees(job, tasks);
    if (!inbground) {
        joinem(pfmt("Receiving trees from job %s", job.name));
        if (named) {
            tojoin(" (task");
            for (int k : tasks) tojoin(pfmt(" %i", k));
            tojoin(")");
        }
        tojoin("...                       ");
        newln();
    }
    std::vector<int> got;
    std::vector<spy_answer> answers = collect_answers(job, tasks, "Receiving", got);
    int count = 0, base = -1, combinations = 0;
    for (size_t k = 0; k < tasks.size(); ++k) {
        if (!got[k]) continue;
        ++count;
        const spy_answer& a = answers[k];
        int task = tasks[k];
        int needed = trees_in_mem + a.n + (job.kind == ss_exclusive ? 1 + (job.sectorlist ? 2 : 0) : 0);
        if (job.kind == ss_exclusive && !combinations && base < 0 && a.n && trees_in_mem < maxtrees) base = trees_in_mem;
        if (only_job && needed >= maxtrees && !growth_failed && !reset_maxtrees((needed + 99) / 100 * 100, 0))
            growth_failed = true;
        int group = -1;
        for (int i = 0; i < a.n; ++i) {
            const short* tree = a.rows.data() + static_cast<size_t>(i) * nodz;
            if (trees_in_mem >= maxtrees || check_tree_array(tree, nt, nodz).kind != tree_fault::none) {
                if (!inbground) fputc('\r', stderr);
                spewem(pfmt("Error receiving tree %i from %s (task %i)...(tree skipped)", i, job.name, task));
                continue;
            }
            short* slot = mem_tree[trees_in_mem];
            memcpy(slot, tree, sizeof(short) * static_cast<size_t>(nodz));
            reset_nodz(slot, nullptr);
            clear_tree_groups(trees_in_mem);
            if (autotreegroups) {
                if (group < 0 && last_group + 1 < num_treegroups) {
                    group = ++last_group;
                    name_group(group, pfmt("Task_%i_%s", task, job.name));
                    for (int t = 0; t < trees_in_mem; ++t) treegroup_of(t)[group / 32] &= ~(1u << (group % 32));
                }
                if (group >= 0) set_only_group(trees_in_mem, group);
            }
            ++trees_in_mem;
            ++added;
        }
        if (a.sector.empty() || check_tree_array(a.sector.data(), nt, nodz).kind != tree_fault::none) continue;
        memcpy(thenutree, a.sector.data(), sizeof(short) * static_cast<size_t>(nodz));
        if (job.sectorlist && trees_in_mem + 1 < maxtrees) {
            reset_nodz(thenutree, nullptr);
            int g = autotreegroups && last_group + 1 < num_treegroups ? ++last_group : -1;
            if (g >= 0) name_group(g, pfmt("TreeSector_%i_%s", task, job.name));
            for (int i = 0; i < 2; ++i) {
                memcpy(mem_tree[trees_in_mem], thenutree, sizeof(short) * static_cast<size_t>(nodz));
                clear_tree_groups(trees_in_mem);
                if (g >= 0) set_only_group(trees_in_mem, g);
                ++trees_in_mem;
                ++added;
            }
        }
        if (base >= 0) {
            memcpy(thebasetree, combinations ? thecombtree : mem_tree[base], sizeof(short) * static_cast<size_t>(nodz));
            ++combinations;
            replace_sector_resolution(thecombtree, thebasetree, thenutree);
        }
    }
    if (combinations && trees_in_mem < maxtrees) {
        reset_nodz(thecombtree, nullptr);
        memcpy(mem_tree[trees_in_mem], thecombtree, sizeof(short) * static_cast<size_t>(nodz));
        clear_tree_groups(trees_in_mem);
        if (autotreegroups && last_group + 1 < num_treegroups) {
            int g = ++last_group;
            name_group(g, pfmt("Combination_%s_%i_sectors", job.name, combinations));
            set_only_group(trees_in_mem, g);
        }
        myp("Combined results from sectors in tree %i\n", trees_in_mem);
        ++trees_in_mem;
        ++added;
    }
    return count;
}

} // namespace

void spy_trees()
{
    if (!jobsdone || !joblist) return;
    numtasks_received = 0;
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(jobsdone + 1));
    int chosen = read_job_scope(flags);
    std::vector<parallel_job_rec*> jobs;
    for (int n = 0; n < jobsdone; ++n) {
        parallel_job_rec* job = job_of_number(n);
        if (job && (!chosen || flags[n] > 0)) jobs.push_back(job);
    }
    std::vector<int> tasks;
    bool named = false;
    if (jobs.size() == 1 && chosen == 1 && peep() == '/') {
        gtnb();
        signed char* which = zlo_alloc<signed char>(static_cast<uint32_t>(jobs[0]->tasks + 1));
        read_scope(which, 0, jobs[0]->tasks, "task", nullptr);
        for (int k = 0; k < jobs[0]->tasks; ++k)
            if (which[k] > 0) tasks.push_back(k);
        named = true;
    }
    int trees_before = trees_in_mem, added = 0, jobs_answered = 0, last_group = -1;
    bool growth_failed = false;
    if (!inbground) set_getkey(1);
    for (parallel_job_rec* job : jobs) {
        if (job->taxa != nt) {
            spewem(pfmt("Skipping spy of job %s (for %i taxa instead of current %i)", job->name, job->taxa, nt));
            continue;
        }
        int got = effect_tree_spying(*job, jobs.size() == 1, named ? tasks : all_tasks(*job), named, last_group, added,
                                     growth_failed);
        numtasks_received += got;
        if (got) ++jobs_answered;
    }
    if (!inbground) set_getkey(0);
    if (autotreegroups && last_group >= 0 && last_group + 1 < num_treegroups)
        group_previous_trees(last_group + 1, trees_before);
    joinem(pfmt("Received %i trees (from %i jobs)", added, jobs_answered));
    if (jobs_answered && trees_in_mem >= maxtrees) tojoin("\nNote: tree-buffer is full (some trees may have been lost)");
    newln();
    if (have_some_intrupt()) errmsg("User-interrupt...");
}

void spy_startup()
{
    answer_send_trees = send_trees_for_autosave;
    parallel_autosave = autosave_for_slaves_now;
}
