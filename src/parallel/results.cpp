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

void get_results_from_job(parallel_job_rec& job, int stop_first, int may_grow)
{
    spewem("Getting results from", job.name);
    keep_setting<int> no_compression(pressbuff, 0);
    if (stop_first) send_control_word(job.tids, job.tasks, cw_stop);
    send_control_word(job.tids, job.tasks, cw_skip_queries);
    double start;
    timeset(&start);
    signed char* received = zlo_alloc<signed char>(static_cast<uint32_t>(job.tasks + 1));
    if (!pexit) pexit = static_cast<double*>(calloc(MAXTASKS, sizeof(double)));
    numtasks_received = 0;
    bool interactive = !inbground;
    if (interactive) {
        set_getkey(1);
        if (!stop_first && !giveuptime) {
            pscreen(pfmt("\n\rNote: \"get\" must wait for all tasks to finish before\n\rgetting results from %s.  This may take a while...\n\n\r",
                         job.name));
        }
    }
    int trees_before = trees_in_mem;
    bool in_mode = numhosts > 0;          // and not lost on the way (the daemon stopped)
    int interrupt = 0, rounds = 0, last_group = -1;
    bool text_shown = false, overflow = false, growth_failed = false;
    int empty_polls = 0;
    std::vector<task_results> results(static_cast<size_t>(job.tasks));
    int combinations = 0, base = -1;
    std::vector<std::string> refusals;
    for (;;) {
        int waiting = 0;
        ++rounds;
        for (int k = 0; k < job.tasks && !interrupt; ++k) {
            if (have_some_intrupt()) {
                interrupt = 27;
                break;
            }
            if (in_mode && numhosts < 1) {
                interrupt = LOST_DAEMON;
                break;
            }
            if (interactive) {
                {
                    keep_setting<unsigned char> quiet(breakable, 0);
                    dildit(numtasks_received, job.tasks, pfmt("Receiving %s", job.name));
                }
                if (breakable && kbhit()) {
                    int key = getdach();
                    if ((key == 27 || key == '.') && sure_you_want_stop()) {
                        interrupt = key;
                        break;
                    }
                }
            }
            if (received[k]) continue;
            int tid = job.tids[k];
            if (pvm_transport->probe(tid, tag_results) <= 0) {
                int s = pvm_transport->pstat(tid);
                if (s == 0) ++waiting;
                else if (s == pvm_sys_err && daemon_lost()) interrupt = LOST_DAEMON;
                else received[k] = -1;
                continue;
            }
            pvm_transport->recv(tid, tag_results);
            send_control_word(&tid, 1, cw_results_received);
            msg_in in;
            try {
                read_results(in, job, results[static_cast<size_t>(k)]);
            } catch (bad_message& e) {
                received[k] = -2;
                refusals.push_back(pfmt("NOTE: results of task %i refused (%s)", k, e.what));
                continue;
            }
            received[k] = 1;
            ++numtasks_received;
        }
        if (interrupt || !waiting) break;
        bool late = giveuptime && lapsed(start) > giveuptime;
        if (late && rounds >= 2) break;
        if (!late) {
            ++empty_polls;
            usleep(empty_polls <= 20 ? 100000 : empty_polls <= 80 ? 300000 : 1000000);
        }
    }
    // what arrived is stored in task order, so that the trees and their groups
    // do not depend on which task happened to finish first
    for (const std::string& note : refusals) spewem(note);
    int dropped = 0;
    for (int k = 0; k < job.tasks; ++k)
        if (received[k] == 1) dropped += results[static_cast<size_t>(k)].dropped;
    if (dropped)
        warnem(pfmt("P-VUK: job %s was for %i taxa, the data now have %i\n%i trees from its tasks cannot be used and are dropped",
                    job.name, job.taxa, nt, dropped));
    for (int k = 0; k < job.tasks; ++k) {
        if (received[k] != 1) continue;
        task_results& r = results[static_cast<size_t>(k)];
        if (r.value) pexit[k] = r.returned;
        if (r.trees) {
            int needed = trees_in_mem + r.ntrees + (job.kind == ss_exclusive ? 1 + (job.sectorlist ? 2 : 0) : 0);
            if (may_grow && needed >= maxtrees && !growth_failed && !reset_maxtrees((needed + 99) / 100 * 100, 0))
                growth_failed = true;
            int first = trees_in_mem, s = first;
            if (job.kind == ss_exclusive && !combinations && base < 0 && r.ntrees && s < maxtrees) base = s;
            for (int i = 0; i < r.ntrees; ++i) {
                if (s >= maxtrees) {
                    overflow = true;
                    break;
                }
                memcpy(mem_tree[s], r.rows.data() + static_cast<size_t>(i) * nodz, sizeof(short) * static_cast<size_t>(nodz));
                if (r.tgroups)
                    memcpy(treegroup_of(s), r.groups.data() + static_cast<size_t>(i) * treegroupcells,
                           sizeof(uint32_t) * static_cast<size_t>(treegroupcells));
                else clear_tree_groups(s);
                ++s;
            }
            if (r.tgroups) {
                for (int w = 0; w < treegroupcells; ++w) treegroupdef[w] |= r.groupdef[static_cast<size_t>(w)];
            } else if (autotreegroups && last_group + 1 < num_treegroups) {
                int g = ++last_group;
                name_group(g, pfmt("Task_%i_%s", k, job.name));
                for (int t = 0; t < first; ++t) treegroup_of(t)[g / 32] &= ~(1u << (g % 32));
                for (int t = first; t < s; ++t) set_only_group(t, g);
            }
            if (r.sector) {
                memcpy(thenutree, r.sector_tree.data(), sizeof(short) * static_cast<size_t>(nodz));
                if (job.sectorlist && s + 1 < maxtrees) {
                    reset_nodz(thenutree, nullptr);
                    for (int i = 0; i < 2; ++i, ++s) {
                        memcpy(mem_tree[s], thenutree, sizeof(short) * static_cast<size_t>(nodz));
                        clear_tree_groups(s);
                    }
                    if (autotreegroups && last_group + 1 < num_treegroups) {
                        int g = ++last_group;
                        name_group(g, pfmt("TreeSector_%i_%s", k, job.name));
                        set_only_group(s - 2, g);
                        set_only_group(s - 1, g);
                    }
                }
                if (base >= 0) {
                    memcpy(thebasetree, combinations ? thecombtree : mem_tree[base], sizeof(short) * static_cast<size_t>(nodz));
                    ++combinations;
                    replace_sector_resolution(thecombtree, thebasetree, thenutree);
                }
            }
            trees_in_mem = s;
        }
        if (r.text) {
            show_task_text(k, r.lines);
            text_shown = true;
        }
    }
    // a task that could not take its data says why in its text, which goes to
    // the display buffer only: the reason is repeated on the screen
    std::vector<std::string> data_refusals;
    for (int k = 0; k < job.tasks; ++k) {
        if (received[k] != 1) continue;
        for (const std::string& line : results[static_cast<size_t>(k)].lines) {
            if (line.compare(0, sizeof DATA_REFUSAL - 1, DATA_REFUSAL)) continue;
            std::string why = line.substr(sizeof DATA_REFUSAL - 1);
            while (!why.empty() && why.front() == ' ') why.erase(0, 1);
            while (!why.empty() && why.back() == ' ') why.pop_back();
            data_refusals.push_back(pfmt("NOTE: task %i could not take the data (%s); it returned its text only", k, why.c_str()));
            break;
        }
    }
    if (text_shown) spewtogil("\n");
    int next_group = last_group + 1;
    if (autotreegroups && last_group >= 0 && trees_in_mem != trees_before && last_group + 1 < num_treegroups) {
        group_previous_trees(last_group + 1, trees_before);
        ++next_group;
    }
    int missing = 0;
    std::vector<int> died;
    for (int k = 0; k < job.tasks; ++k) {
        if (received[k] == -1) died.push_back(k);
        // a refused message has its own note; the task was told and ends
        if (received[k] == 1 || received[k] == -1 || received[k] == -2) continue;
        ++missing;
        if (interrupt != LOST_DAEMON && pvm_transport->pstat(job.tids[k]) == 0) pvm_transport->kill(job.tids[k]);
    }
    erdil();
    if (interactive) set_getkey(0);
    myp("Got results from %s (%i slave tasks)\n", job.name, numtasks_received);
    int last_received = -1;
    for (int k = 0; k < job.tasks; ++k)
        if (received[k] == 1) last_received = k;
    store_combination(job, combinations, next_group, last_received < 0 || !results[static_cast<size_t>(last_received)].tgroups);
    if (!died.empty()) {
        spewem("NOTE: some tasks had unexpectedly crashed or died:");
        for (size_t i = 0; i < died.size(); ++i) {
            tojoin(pfmt("  %4i", died[i]));
            if (i % 10 == 9 || i + 1 == died.size()) newln();
        }
    }
    if (missing) {
        joinem(pfmt("NOTE: could not get results from %i tasks ", missing));
        tojoin(interrupt == LOST_DAEMON ? "(the PVM daemon stopped)" : interrupt ? "(user interrupt)" : "(timed-out)");
        newln();
    }
    if (overflow) myp("NOTE: job %s returned more trees than could be stored\n", job.name);
    for (const std::string& note : data_refusals) spewem(note);
    if (interrupt == 27) inpurge();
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
    int count = 0;
    for (int n = 0; n < jobsdone; ++n)
        if (flags[n] > 0 && job_of_number(n)) ++count;
    for (int n = 0; n < jobsdone; ++n) {
        parallel_job_rec* job = flags[n] > 0 ? job_of_number(n) : nullptr;
        if (!job) continue;
        job->active = 0;
        get_results_from_job(*job, bang, count == 1);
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
